#pragma once
#include <QString>

// The public postal-code (CEP) lookup: base address + eight digits + "/json/", answering a JSON
// object with "logradouro", "bairro", "localidade" and "uf", or one holding "erro" when the
// code does not exist.
class TClassWSCEP {
 public:
  static constexpr int kTimeoutMs = 3000;

  // baseUrl ends with "/"; empty: the build setting CEP_URL.
  explicit TClassWSCEP(QString baseUrl = {});

  // True with the fields filled; false with the message to show in mensagem. No request is
  // made for an empty code or one that is not eight digits once its "-" are removed.
  bool Consulta(const QString &cep, QString &mensagem);

  QString FLogradouro;
  QString FBairro;
  QString FCEP;  // the eight digits asked
  QString FCidade;
  QString FEstado;

 private:
  QString FBaseUrl;
};
