/*
 * Checks the REST client singleton against a server process that replays a scripted list of
 * replies, each matched by method and path. start() writes the script into a temporary folder and
 * launches the server with it. received() reads back what the server logged about each request,
 * including its target, authorization, accept header, body and content type, so tests can assert
 * on what went out. The cases cover the plain GET's reply words (OK, VAZIO, ERRO), the token
 * header and its masking, how POST, PUT and DELETE map statuses, redirects, and the static text
 * helpers.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "base/VentraError.h"
#include "server/HttpClient.h"
#include "server/RestLib.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "support/ServerProcess.h"

namespace {
using json = nlohmann::json;

// The stand-in with a script of REST replies; every test case starts its own.
class RestLibTest : public ::testing::Test {
 protected:
  // Only Qt is set up here. The server starts in start(), because each test brings its own script.
  void SetUp() override { EnsureQtApp(); }
  void start(const json &script) {
    QFile f(tmp.filePath("script.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::fromStdString(script.dump()));
    f.close();
    // base ends in "rest/", so a resource "c0" is requested as /rest/c0, which is the path the
    // script entries name.
    server = std::make_unique<ServerProcess>(QStringList{"--rest-script", f.fileName()});
    ASSERT_TRUE(server->start());
    base = server->baseUrl() + "rest/";
  }
  // What the stand-in received, oldest first.
  json received() {
    // Returns the server's request log parsed as JSON. json::parse throws if the body is not valid
    // JSON.
    HttpClient::Request r;
    r.url = server->baseUrl() + "rest-log";
    const auto reply = HttpClient::Perform(r);
    return json::parse(reply.body.toStdString());
  }
  // Builds one script entry. contentType defaults to application/json; the HTML case overrides it.
  static json reply(const std::string &method, const std::string &path, int status, const std::string &body,
                    const std::string &contentType = "application/json") {
    return {{"method", method}, {"path", path}, {"status", status}, {"body", body}, {"contentType", contentType}};
  }

  // Holds the script file for as long as the fixture lives.
  QTemporaryDir tmp;
  std::unique_ptr<ServerProcess> server;
  QString base;
  // A reference to the singleton, so settings such as the debug callback carry over between tests
  // unless a test resets them.
  TClass_RestLib &rest = TClass_RestLib::GetInstance();
};

// One reply body together with what each of the two plain readers should make of it.
struct TextCase {
  const char *body;
  const char *asString;  // GetResponseAsString
  const char *asObjStr;  // GetResponseAsObjStr
};

TEST_F(RestLibTest, ReplyConventionsOfThePlainGet) {
  // A one-element result of OK, S, N, TRUE or FALSE comes back as the bare word from both readers.
  // Otherwise GetResponseAsString returns the body unchanged. GetResponseAsObjStr returns the
  // first element of "result", or of a top-level array, as JSON text: [{"id":1},{"id":2}] gives
  // {"id":1}. A null in any case, a text holding VAZIO or an empty result gives VAZIO. An ERRO
  // element gives ERRO, and an unparseable body comes back as it is.
  const TextCase cases[] = {
      {R"({"result":["OK"]})", "OK", "OK"},
      {R"({"result":["S"]})", "S", "S"},
      {R"({"result":["N"]})", "N", "N"},
      {R"({"result":["TRUE"]})", "TRUE", "TRUE"},
      {R"({"result":["FALSE"]})", "FALSE", "FALSE"},
      {R"({"result":["OK","X"]})", R"({"result":["OK","X"]})", R"("OK")"},
      {R"({"result":[{"id":7,"nome":"Oficina"}]})", R"({"result":[{"id":7,"nome":"Oficina"}]})",
       R"({"id":7,"nome":"Oficina"})"},
      {R"([{"id":1},{"id":2}])", R"([{"id":1},{"id":2}])", R"({"id":1})"},
      {R"({"result":["texto"]})", R"({"result":["texto"]})", R"("texto")"},
      {"null", "null", "VAZIO"},
      {" NuLl", " NuLl", "VAZIO"},
      {"sem dados: VAZIO", "sem dados: VAZIO", "VAZIO"},
      {R"({"result":["ERRO de banco"]})", R"({"result":["ERRO de banco"]})", "ERRO"},
      {R"({"result":[]})", R"({"result":[]})", "VAZIO"},
      {R"({"result":[ quebrado)", R"({"result":[ quebrado)", R"({"result":[ quebrado)"},
      {"texto simples", "texto simples", "texto simples"},
  };
  // One entry per case at /rest/c<i>, every one with status 200.
  json script = json::array();
  for (size_t i = 0; i < std::size(cases); ++i)
    script.push_back(reply("GET", "/rest/c" + std::to_string(i), 200, cases[i].body));
  start(script);
  // Each path is requested twice, so the test relies on a script entry answering every request to
  // its path.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const QString res = "c" + QString::number(i);
    EXPECT_EQ(rest.GetResponseAsString(base, res, ""), QString::fromUtf8(cases[i].asString)) << cases[i].body;
    EXPECT_EQ(rest.GetResponseAsObjStr(base, res, ""), QString::fromUtf8(cases[i].asObjStr)) << cases[i].body;
  }
}

TEST_F(RestLibTest, PlainGetFailuresAnswerErro) {
  // Statuses 404 and 500 give "ERRO" from both plain readers without throwing, unlike GETNETRest
  // below.
  start(json::array({reply("GET", "/rest/falha", 404, "nada"), reply("GET", "/rest/interno", 500, "{}")}));
  EXPECT_EQ(rest.GetResponseAsString(base, "falha", ""), "ERRO");
  EXPECT_EQ(rest.GetResponseAsString(base, "interno", ""), "ERRO");
  EXPECT_EQ(rest.GetResponseAsObjStr(base, "interno", ""), "ERRO");
  // nothing listens on port 1
  EXPECT_EQ(rest.GetResponseAsString("http://127.0.0.1:1/", "x", ""), "ERRO");
  EXPECT_EQ(rest.GetResponseAsObjStr("http://127.0.0.1:1/", "x", ""), "ERRO");
}

TEST_F(RestLibTest, AuthorisationHeaderOnlyWithAToken) {
  start(json::array({reply("GET", "/rest/p", 200, R"({"result":["OK"]})")}));
  // A non-empty token becomes "Bearer <token>", sent unchanged even with a blank in it. An empty
  // or omitted token sends no header at all.
  int status = 0;
  rest.GetResponseAsString(base, "p", "?a=1", "tok-123");
  rest.GetResponseAsString(base, "p", "?a=2");
  rest.GETNETRest(base, "p", "?a=3", "tok 456", status);
  rest.GETNETRest(base, "p", "?a=4", "", status);
  const json got = received();
  // The log keeps call order, so entry i is the request with a=i+1.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0]["target"], "/rest/p?a=1");
  EXPECT_EQ(got[0]["authorization"], "Bearer tok-123");
  EXPECT_TRUE(got[1]["authorization"].is_null());
  EXPECT_EQ(got[2]["authorization"], "Bearer tok 456");  // sent unchanged, not encoded
  EXPECT_TRUE(got[3]["authorization"].is_null());
  EXPECT_EQ(got[2]["accept"], "application/json, text/plain; q=0.9, text/html;q=0.8,");
}

TEST_F(RestLibTest, GetNetRestUnescapesAndReportsOtherStatusesWithTheTokenMasked) {
  start(json::array({
      reply("GET", "/rest/obj", 200, R"("{\"id\":5,\"nome\":\"A\"}")"),
      reply("GET", "/rest/nf/300123", 404, R"({"result":["Registro inexistente"]})"),
      reply("GET", "/rest/html", 404, "<html>nao</html>", "text/html"),
      reply("GET", "/rest/boom", 500, "{}"),
  }));
  QStringList debug;
  // Collects the client's debug lines. The lambda captures a local list, which is why the callback
  // is cleared at the end.
  rest.SetOnDebug([&](const QString &l) { debug << l; });
  int status = 0;
  // A 200 reply that is a JSON string holding an object is decoded into the object's text.
  EXPECT_EQ(rest.GETNETRest(base, "obj", "", "segredo-xyz", status), R"({"id":5,"nome":"A"})");
  EXPECT_EQ(status, 200);

  // A 404 does not throw. It returns a description with the token shown as ****, followed by the
  // first result text of the body in quotes. The same line goes to the debug callback.
  const QString line = rest.GETNETRest(base, "nf", "/300123", "segredo-xyz", status);
  EXPECT_EQ(status, 404);
  EXPECT_EQ(line, "Server: " + base +
                      " - Resource: nf - ParamValue: /300123 - Token: **** - Statuscode: 404 - "
                      "\"Registro inexistente\"");
  // An empty token stays empty in the line, and an HTML body adds nothing after the status.
  EXPECT_EQ(rest.GETNETRest(base, "html", "", "", status),
            "Server: " + base + " - Resource: html - ParamValue:  - Token:  - Statuscode: 404 - ");
  ASSERT_EQ(debug.size(), 2);
  EXPECT_EQ(debug[0], line);
  for (const QString &l : debug) EXPECT_FALSE(l.contains("segredo")) << l.toStdString();

  // Status 500 and a refused connection both throw VentraError.
  EXPECT_THROW(rest.GETNETRest(base, "boom", "", "", status), VentraError);
  EXPECT_THROW(rest.GETNETRest("http://127.0.0.1:1/", "x", "", "", status), VentraError);
  rest.SetOnDebug(nullptr);
}

TEST_F(RestLibTest, PostAndPutSendCompactJsonAndMapStatuses) {
  start(json::array({
      reply("POST", "/rest/reg", 201, R"({"id":9})"),
      reply("PUT", "/rest/reg", 200, R"({"result":["OK"]})"),
      reply("PUT", "/rest/bad", 400, R"({"erro":["Campo inválido"]})"),
      reply("POST", "/rest/boom", 500, "x"),
  }));
  // Compact JSON with a non-ASCII name; the log must hold exactly body.dump().
  const TClass_RestLib::TJson body = {{"nrSerie", "300123"}, {"nome", "Oficina São João"}};
  int status = 0;
  EXPECT_EQ(rest.POSTNETObjectWithParam(base, "reg", "", "t1", &body, status), R"({"id":9})");
  EXPECT_EQ(status, 201);
  EXPECT_EQ(rest.PUTNETObjectWithParam(base, "reg", "", "", &body, status), R"({"result":["OK"]})");
  // A 400 reply returns the first element of the body's array as JSON text, here from "erro".
  EXPECT_EQ(rest.PUTNETObjectStrWithParam(base, "bad", "", "", R"({"a":1})", status), "\"Campo inválido\"");
  EXPECT_EQ(status, 400);
  // A null body pointer sends an empty body, which is the fourth logged request.
  EXPECT_EQ(rest.PUTNETObjectWithParam(base, "reg", "", "", nullptr, status), R"({"result":["OK"]})");
  EXPECT_THROW(rest.POSTNETObjectWithParam(base, "boom", "", "", &body, status), VentraError);

  const json got = received();
  // Five requests go out, the POST to boom included; only the first four are checked.
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(got[0]["method"], "POST");
  EXPECT_EQ(got[0]["body"], body.dump());
  EXPECT_EQ(got[0]["contentType"], "application/json");
  EXPECT_EQ(got[0]["authorization"], "Bearer t1");
  EXPECT_EQ(got[2]["body"], R"({"a":1})");
  EXPECT_EQ(got[3]["body"], "");
}

TEST_F(RestLibTest, ObjectCallsAnswerOkOrTheReplyText) {
  start(json::array({
      reply("POST", "/rest/a", 200, R"({"result":["OK"]})"),
      reply("POST", "/rest/b", 200, R"("OK")"),
      reply("POST", "/rest/c", 200, R"({"result":["NOK"]})"),
      reply("PUT", "/rest/a", 200, R"({"result":["OK"]})"),
      reply("PUT", "/rest/b", 200, R"("OK")"),
      reply("DELETE", "/rest/item/abc d", 200, R"({"result":["OK"]})"),
      reply("DELETE", "/rest/item/x", 200, R"({"result":["Não achou"]})"),
  }));
  const TClass_RestLib::TJson body = {{"iD", 1}};
  // POST accepts both {"result":["OK"]} and a bare "OK" as "OK". PUT accepts only the result form,
  // so its bare "OK" comes back still quoted. Any other reply comes back as its text.
  EXPECT_EQ(rest.POSTObject(base, &body, "a"), "OK");
  EXPECT_EQ(rest.POSTObject(base, &body, "b"), "OK");
  EXPECT_EQ(rest.POSTObject(base, &body, "c"), R"({"result":["NOK"]})");
  EXPECT_EQ(rest.PUTObject(base, &body, "a"), "OK");
  EXPECT_EQ(rest.PUTObject(base, &body, "b"), R"("OK")");
  // DELObject appends the id to the resource path, and the blank in it is sent as %20.
  EXPECT_EQ(rest.DELObject(base, "item", "abc d"), "OK");
  EXPECT_EQ(rest.DELObject(base, "item", "x"), R"({"result":["Não achou"]})");
  const json got = received();
  EXPECT_TRUE(got[0]["authorization"].is_null());
  EXPECT_EQ(got[5]["target"], "/rest/item/abc%20d");
}

TEST_F(RestLibTest, RedirectsAreFollowed) {
  start(json::array({
      json{{"method", "GET"},
           {"path", "/rest/old"},
           {"status", 302},
           {"body", ""},
           {"headers", {{"Location", "/rest/new"}}}},
      reply("GET", "/rest/new", 200, R"({"v":1})"),
  }));
  int status = 0;
  // The 302 is followed to its Location, and status reports the final 200.
  EXPECT_EQ(rest.GETNETRest(base, "old", "", "", status), R"({"v":1})");
  EXPECT_EQ(status, 200);
}

TEST(RestLibText, UnescapeAndFirstResult) {
  // only a whole reply that is a JSON string holding an object or array is decoded, as JSON
  const struct {
    const char *in, *out;
  } unescape[] = {
      {R"("{\"a\":\"b\"}")", R"({"a":"b"})"},
      {R"( "[1,{\"b\":\"x\\\"y\"}]" )", R"([1,{"b":"x\"y"}])"},
      {R"("{\"nome\":\"Oficina \\\"Bom\\\" {A} \\\\ \u00e9\"}")", R"({"nome":"Oficina \"Bom\" {A} \\ é"})"},
      {R"({"nome":"Oficina \"Bom\" Ltda","bloco":"{A}","c":"\"{x}\""})",
       R"({"nome":"Oficina \"Bom\" Ltda","bloco":"{A}","c":"\"{x}\""})"},
      {R"("true")", R"("true")"},
      {R"("3")", R"("3")"},
      {R"("\"x\"")", R"("\"x\"")"},
      {R"("{quebrado")", R"("{quebrado")"},
      {R"("{\"a\":1")", R"("{\"a\":1")"},
      {"plain", "plain"},
      {"", ""},
  };
  // Only a whole reply that is a JSON string is decoded, blanks around it allowed, and only when
  // the decoded text parses as an object or array. Strings holding scalars, other strings or
  // broken JSON are returned exactly as given.
  for (const auto &c : unescape)
    EXPECT_EQ(TClass_RestLib::UnescapeJsonText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
  struct {
    const char *in, *out;
  } cases[] = {
      {R"({"result":["x"]})", R"("x")"},
      {R"({"erros":[{"c":1},2]})", R"({"c":1})"},
      {R"({"result":[]})", ""},
      {R"({"result":"x"})", ""},
      {R"({})", ""},
      {R"([1,2])", ""},
      {"not json", ""},
      {"", ""},
  };
  // Takes the first element of the array held by the top-level object's member, whatever that
  // member is named. A non-array member, an empty array, a top-level array, a non-JSON text or an
  // empty text gives "".
  for (const auto &c : cases) EXPECT_EQ(TClass_RestLib::FirstResultText(c.in), QString::fromUtf8(c.out)) << c.in;
  // An empty token stays empty, and any other token becomes four stars, whatever its length.
  EXPECT_EQ(TClass_RestLib::MaskToken(""), "");
  EXPECT_EQ(TClass_RestLib::MaskToken("abc.def.ghi"), "****");
}
}  // namespace
