/*
 * Looks up an address by postal code. Consulta first checks that the code has eight digits, then
 * makes one HTTP request and fills the public fields from the JSON answer.
 */
#include "profile/WebserviceCEP.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/BuildConfig.h"
#include "base/JsonRead.h"
#include "base/Log.h"
#include "server/HttpClient.h"

TClassWSCEP::TClassWSCEP(QString baseUrl) : FBaseUrl(std::move(baseUrl)) {
  // A trailing slash is added when missing, so the request address is always base + digits +
  // "/json/".
  if (FBaseUrl.isEmpty()) FBaseUrl = BuildConfig::value("CEP_URL");
  if (!FBaseUrl.endsWith(u'/')) FBaseUrl += u'/';
}

bool TClassWSCEP::Consulta(const QString &cep, QString &mensagem) {
  // The fields are cleared first, so after any failure they are all empty.
  FLogradouro.clear();
  FBairro.clear();
  FCidade.clear();
  FEstado.clear();
  FCEP.clear();
  if (cep.trimmed().isEmpty()) {
    mensagem = QStringLiteral("CEP em branco. Verifique!");
    return false;
  }
  // Only '-' is removed. For example, "12345-678" becomes "12345678", while "12345 678" keeps its
  // blank and fails the digit test.
  const QString digitos = QString(cep).remove(u'-').trimmed();
  if (digitos.size() != 8) {
    mensagem = QStringLiteral("CEP inválido, não possui 8 dígitos.");
    return false;
  }
  // digits only: a sign or a blank is no postal code either
  if (!std::all_of(digitos.begin(), digitos.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
    mensagem = QStringLiteral("CEP inválido, não pode conter letras ou caracteres especiais.");
    return false;
  }
  FCEP = digitos;
  auto falha = [&](const QString &erro) {
    mensagem = QStringLiteral("Falha ao consultar CEP.\r") + erro;
    return false;
  };
  HttpClient::Request req;
  req.url = FBaseUrl + digitos + QStringLiteral("/json/");
  req.connectTimeoutMs = kTimeoutMs;
  // The connection gets 3000 ms and the whole request 6000 ms.
  req.timeoutMs = 2 * kTimeoutMs;  // connect, then read
  const HttpClient::Reply reply = HttpClient::Perform(req);
  if (!reply.transportOk) {
    // libcurl's text is for the trace; the workshop is told what it can act on
    EscreveTrace(QStringLiteral("Consulta CEP ") + req.url + QStringLiteral(": ") + reply.error);
    return falha(QStringLiteral("Não foi possível acessar o serviço de CEP. Verifique sua conexão com a internet."));
  }
  const QString texto = HttpClient::DecodeBody(reply);
  // The "erro" marker is checked before the status, so any body containing it is reported as not
  // found, whatever the status.
  if (texto.contains(QLatin1String("\"erro\""))) {
    mensagem = QStringLiteral("CEP não encontrado.");
    return false;
  }
  if (reply.status != 200) return falha(QStringLiteral("HTTP %1").arg(reply.status));
  const auto parsed = JsonRead::Parse(texto.toStdString());
  if (!parsed || !parsed->is_object()) return falha(QStringLiteral("resposta inválida do serviço de CEP"));
  const nlohmann::json &doc = *parsed;
  // A field that is missing or not a string reads as empty text instead of failing the lookup.
  auto campo = [&](const char *nome) {
    const auto it = doc.find(nome);
    return it != doc.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
  };
  FLogradouro = campo("logradouro");
  FBairro = campo("bairro");
  FCidade = campo("localidade");
  FEstado = campo("uf");
  return true;
}
