#include "synckit/auth/oauth_client.h"

#include <gtest/gtest.h>

#include "platform/json.h"
#include "synckit/server/sync_errors.h"
#include "tests/support/fake_url_session.h"
#include "tests/support/seeded_random.h"
#include "tests/support/test_loop.h"

namespace vorlinden::tests {
namespace {

const std::string metadataJSON =
    R"({"issuer":"https://issuer.example/i","authorization_endpoint":"https://auth.example/authorize?old=1",
    "token_endpoint":"https://auth.example/token","registration_endpoint":"https://auth.example/register"})";
const std::string registrationJSON = R"({"client_id":"id","client_name":"n","redirect_uris":["r"],
    "token_endpoint_auth_method":"none","grant_types":["g"],"response_types":["code"]})";
const std::string tokenJSON =
    R"({"access_token":"A","token_type":"Bearer","expires_in":60,"scope":"readwrite"})";

AuthServerMetadata metadata() {
    return AuthServerMetadata::decode(Data::copyOf(metadataJSON));
}

class OAuthClientTest : public testing::Test {
 protected:
    void answer(int status, const std::string& body) {
        session_->answer(FakeURLSession::response(status, body));
    }
    template <class Operation>
    auto run(Operation operation) {
        return loop_.run([&] { return operation(client_); });
    }
    std::string sent() const { return FakeURLSession::text(session_->requests().back()); }

    std::shared_ptr<FakeURLSession> session_ = std::make_shared<FakeURLSession>();
    OAuthClient client_{*URL::parse("http://store.example:8080/root/"),
                        std::make_shared<URLSessionTransport>(session_)};
    TestLoop loop_;
};

TEST_F(OAuthClientTest, DiscoversTheServersMetadata) {
    answer(200, metadataJSON);
    const auto found = run([](auto& oauth) { return oauth.discover(); });
    EXPECT_EQ(sent(),
              "GET http://store.example:8080/root/.well-known/oauth-authorization-server\nAccept: "
              "application/json\nno body");
    EXPECT_EQ(session_->requests().back().timeout, std::chrono::seconds(60));
    EXPECT_EQ(found.tokenEndpoint.absoluteString(), "https://auth.example/token");
    EXPECT_TRUE(found.scopesSupported.empty());
}

template <class Message>
void expectRequired(const std::string& json, const std::vector<std::string>& keys) {
    EXPECT_NO_THROW(Message::decode(Data::copyOf(json)));
    for (const auto& key : keys) {
        auto lacking = json;
        lacking.replace(lacking.find("\"" + key + "\""), key.size() + 2, "\"x\"");
        EXPECT_THROW(Message::decode(Data(lacking)), platform::JSONError) << key;
    }
}

TEST_F(OAuthClientTest, RefusesMessagesThatLackAPart) {
    expectRequired<AuthServerMetadata>(
        metadataJSON, {"issuer", "authorization_endpoint", "token_endpoint", "registration_endpoint"});
    expectRequired<ClientRegistration>(
        registrationJSON, {"client_id", "client_name", "redirect_uris", "token_endpoint_auth_method",
                           "grant_types", "response_types"});
    expectRequired<OAuthTokenResponse>(tokenJSON, {"access_token", "token_type", "expires_in", "scope"});
}

TEST_F(OAuthClientTest, RegistersAPublicClient) {
    const std::string request =
        "\nAccept: application/json\nContent-Type: application/json\n"
        R"({"client_name":"Vorlinden Desktop","redirect_uris":["vorlinden://oauth/callback"],"token_endpoint_auth_method":"none"})";
    answer(201, registrationJSON);
    EXPECT_EQ(run([](auto& oauth) { return oauth.registerClient(); }).clientId, "id");
    EXPECT_EQ(sent(), "POST http://store.example:8080/root/oauth/register" + request);
    answer(201, registrationJSON);
    run([](auto& oauth) { return oauth.registerClient(metadata()); });
    EXPECT_EQ(sent(), "POST https://auth.example/register" + request);
}

TEST_F(OAuthClientTest, MakesTheAuthorizationURL) {
    const PKCE pkce("verifier");
    const auto url =
        client_.authorizationURL(metadata(), "id", OAuthClient::defaultRedirectURI, "st/ate", pkce);
    EXPECT_EQ(url.absoluteString(),
              "https://auth.example/"
              "authorize?response_type=code&client_id=id&redirect_uri=vorlinden%3A%2F%2Foauth%2Fcallback"
              "&state=st%2Fate&code_challenge=" +
                  pkce.challenge +
                  "&code_challenge_method=S256&resource=https%3A%2F%2Fissuer.example%2Fi&scope=readwrite");
    EXPECT_NE(client_.authorizationURL(metadata(), "id", "r", "s", pkce, "res", "read only")
                  .absoluteString()
                  .find("&resource=res&scope=read%20only"),
              std::string::npos);
    EXPECT_EQ(session_->requests().size(), 0U);
}

TEST_F(OAuthClientTest, AsksForTokensWithAForm) {
    const auto expectForm = [&](auto operation, const std::string& form) {
        answer(200, tokenJSON);
        EXPECT_EQ(run(operation).accessToken, "A");
        EXPECT_EQ(sent(),
                  "POST https://auth.example/token\nAccept: application/json\n"
                  "Content-Type: application/x-www-form-urlencoded\n" +
                      form);
    };
    expectForm([](auto& oauth) { return oauth.exchangeCode(metadata(), "id", "c/1", "app://r", "v"); },
               "grant_type=authorization_code&client_id=id&code=c%2F1&redirect_uri=app%3A%2F%2Fr"
               "&code_verifier=v");
    expectForm(
        [](auto& oauth) { return oauth.exchangeCode(metadata(), "id", "c", "r", "v", "res"); },
        "grant_type=authorization_code&client_id=id&code=c&redirect_uri=r&code_verifier=v&resource=res");
    expectForm([](auto& oauth) { return oauth.refresh(metadata(), "id", "r+1"); },
               "grant_type=refresh_token&client_id=id&refresh_token=r%2B1");
}

TEST_F(OAuthClientTest, SendsSecretsOnlyWhereTheyAreSafe) {
    session_->setHandler([](const auto&) { return FakeURLSession::response(200, tokenJSON); });
    const auto requestsTo = [&](const char* endpoint) {
        auto named = metadata();
        named.tokenEndpoint = *URL::parse(endpoint);
        const auto before = session_->requests().size();
        const auto refresh = [&] { loop_.run([&] { return client_.refresh(named, "id", "secret"); }); };
        const auto exchange = [&] {
            loop_.run([&] { return client_.exchangeCode(named, "id", "secret", "r", "v"); });
        };
        for (const std::function<void()>& operation : {std::function<void()>(refresh), {exchange}}) {
            try {
                operation();
            } catch (const InsecureEndpointError&) {
            }
        }
        return session_->requests().size() - before;
    };
    // TLS, the configured server itself, this machine.
    for (const auto* safe : {"https://anywhere.example/token", "HTTPS://anywhere.example/token",
                             "http://store.example:8080/token", "http://STORE.example:8080/token",
                             "http://127.0.0.1:9/token", "http://localhost/token", "http://[::1]:9/token"})
        EXPECT_EQ(requestsTo(safe), 2U) << safe;
    for (const auto* unsafe : {"http://store.example/token", "http://store.example:8080@evil.example/token",
                               "http://127.0.0.1.evil.example/token", "http://localhost.evil.example/token",
                               "http://10.0.0.1/token", "ftp://127.0.0.1/token", "https:token", "/token"})
        EXPECT_EQ(requestsTo(unsafe), 0U) << unsafe;
}

TEST_F(OAuthClientTest, NoErrorRepeatsASecret) {
    const std::string code = "code/of/sixteen+bytes", verifier = "verifier-of-sixteen-bytes";
    const auto describe = [&](const std::string& body) {
        answer(500, body);
        try {
            run([&](auto& oauth) { return oauth.exchangeCode(metadata(), "id", code, "r", verifier); });
        } catch (const OAuthError& error) {
            return error.description();
        }
        return std::string("no error");
    };
    EXPECT_EQ(describe("bad form: code=code%2Fof%2Fsixteen%2Bbytes&code_verifier=" + verifier + "&" + code),
              "OAuth error 500 unknown: bad form: code=[secret]&code_verifier=[secret]&[secret]");
    EXPECT_EQ(describe(R"(["code\/of\/sixteen+bytes","code%2fof%2fsixteen%2bbytes"])"),
              R"(OAuth error 500 unknown: ["[secret]","[secret]"])");
    EXPECT_EQ(describe(R"({"error":"no","error_description":")" + verifier + "\"}"),
              "OAuth error 500 no: [secret]");
    EXPECT_EQ(describe("id r"), "OAuth error 500 unknown: id r");
    EXPECT_EQ(describe(""), "OAuth error 500 unknown");
    const auto decode = [](const std::string& body) { return OAuthError::decode(400, Data::copyOf(body)); };
    EXPECT_EQ(decode(R"({"error":"invalid_grant","error_description":"old"})"),
              OAuthError(400, "invalid_grant", "old"));
    EXPECT_TRUE(decode(R"({"error":"invalid_grant"})").isInvalidGrant());
    EXPECT_EQ(decode(R"({"error":5})"), OAuthError(400, "unknown", R"({"error":5})"));
}

TEST(PKCE, ChallengesAreTheDigestOfTheVerifier) {
    EXPECT_EQ(PKCE("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk").challenge,
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    SeededRandom random;
    const auto pkce = PKCE::generate(random);
    EXPECT_EQ(pkce.verifier.size(), 86U);
    EXPECT_EQ(
        pkce.verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos);
    EXPECT_EQ(pkce.challenge.size(), 43U);
    EXPECT_EQ(pkce.method, "S256");
    EXPECT_EQ(pkce, PKCE(pkce.verifier));
    EXPECT_NE(PKCE::generate(random).verifier, pkce.verifier);
    for (const auto& [bytes, text] : {std::pair("", ""), {"\xfb\xff", "-_8"}, {"f", "Zg"}, {"foo", "Zm9v"}})
        EXPECT_EQ(base64URLEncodedString(Data::copyOf(bytes)), text);
}

}  // namespace
}  // namespace vorlinden::tests
