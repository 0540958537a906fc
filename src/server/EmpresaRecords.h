/*
 * Declares the JSON records for a company as the support platform sees it. Each record lists its
 * fields in Fields(), and JsonRecord's ToJson and FromJson walk that list. Each level holds both a
 * numeric key (FPAIS_ID, FESTADO_ID, FCIDADE_ID, FEndereco_ID) and the full nested record. Both
 * are written and read independently, and nothing here keeps them in agreement. JSON member names
 * come from the field names by MemberName, so FEndereco_ID travels as "endereco_ID" and FENDERECO
 * as "eNDERECO".
 */
#pragma once
#include <QString>
#include <vector>

#include "server/JsonRecord.h"

// The support platform's view of a workshop: the company with its address chain (address, city,
// state, country) and its telephones, and the envelope in which they travel together. Each
// record creates the next one down with itself, so a new company always has a whole chain.

struct TClassSaPais {
  QString FATIVO;
  int FID = 0;
  QString FNOME;
  QString FDDI;  // with "+"
  // The tuple order fixes member order in written JSON, because TJson is ordered_json and ToJson
  // inserts fields in this order.
  static constexpr auto Fields() {
    return std::tuple{VENTRA_JSON_FIELD(TClassSaPais, FATIVO), VENTRA_JSON_FIELD(TClassSaPais, FID),
                      VENTRA_JSON_FIELD(TClassSaPais, FNOME), VENTRA_JSON_FIELD(TClassSaPais, FDDI)};
  }
};

struct TClassSaEstado {
  // Kept apart from FPAIS.FID. Both are serialised, one as "pAIS_ID" and the other inside "pAIS".
  int FPAIS_ID = 0;
  QString FATIVO;
  int FID = 0;
  QString FSIGLA;  // two-letter state code
  QString FNOME;
  // Nested by value. A state read without a "pAIS" member, or with a null one, keeps a default
  // country whose FID is 0.
  TClassSaPais FPAIS;
  static constexpr auto Fields() {
    return std::tuple{VENTRA_JSON_FIELD(TClassSaEstado, FPAIS_ID), VENTRA_JSON_FIELD(TClassSaEstado, FATIVO),
                      VENTRA_JSON_FIELD(TClassSaEstado, FID),      VENTRA_JSON_FIELD(TClassSaEstado, FSIGLA),
                      VENTRA_JSON_FIELD(TClassSaEstado, FNOME),    VENTRA_JSON_FIELD(TClassSaEstado, FPAIS)};
  }
};

struct TClassSaCidade {
  int FESTADO_ID = 0;
  QString FDDD;  // telephone area code
  QString FATIVO;
  int FID = 0;
  QString FNOME;
  TClassSaEstado FESTADO;
  static constexpr auto Fields() {
    return std::tuple{VENTRA_JSON_FIELD(TClassSaCidade, FESTADO_ID), VENTRA_JSON_FIELD(TClassSaCidade, FDDD),
                      VENTRA_JSON_FIELD(TClassSaCidade, FATIVO),     VENTRA_JSON_FIELD(TClassSaCidade, FID),
                      VENTRA_JSON_FIELD(TClassSaCidade, FNOME),      VENTRA_JSON_FIELD(TClassSaCidade, FESTADO)};
  }
};

struct TClassSAEndereco {
  QString FBAIRRO;
  QString FATIVO;
  int FID = 0;
  QString FENDERECO;  // street
  int FCIDADE_ID = 0;
  TClassSaCidade FCIDADE;
  QString FZIP_CODE;
  static constexpr auto Fields() {
    return std::tuple{VENTRA_JSON_FIELD(TClassSAEndereco, FBAIRRO),    VENTRA_JSON_FIELD(TClassSAEndereco, FATIVO),
                      VENTRA_JSON_FIELD(TClassSAEndereco, FID),        VENTRA_JSON_FIELD(TClassSAEndereco, FENDERECO),
                      VENTRA_JSON_FIELD(TClassSAEndereco, FCIDADE_ID), VENTRA_JSON_FIELD(TClassSAEndereco, FCIDADE),
                      VENTRA_JSON_FIELD(TClassSAEndereco, FZIP_CODE)};
  }
};

struct TClassSAEmpresa {
  int FID = 0;
  int FCod_Brixmont = 0;  // the management system's customer code
  QString FCNPJ;
  QString FInsc_Estadual;
  QString FRazao_Social;
  QString FRazao_Social_Brix;
  QString FNome_Fantasia;
  QString FEmail;
  QString FSite;
  int FEndereco_ID = 0;
  QString FNumero;
  QString FComplemento;
  // The dates in this record are plain QString fields, so JsonRecord's ISO 8601 and UTC handling
  // does not touch them. Whatever text arrives is kept as it came. Numbers and booleans are also
  // accepted and are kept as their JSON text.
  QString FData_Cadastro;
  QString FAtivo;
  QString FUlt_Alteracao;
  QString FData_Aceite;
  QString FCep;
  // Read from "eNDERECO", which MemberName keeps distinct from FEndereco_ID's "endereco_ID" only
  // by the case of its letters.
  TClassSAEndereco FENDERECO;
  static constexpr auto Fields() {
    return std::tuple{VENTRA_JSON_FIELD(TClassSAEmpresa, FID),
                      VENTRA_JSON_FIELD(TClassSAEmpresa, FCod_Brixmont),
                      VENTRA_JSON_FIELD(TClassSAEmpresa, FCNPJ),
                      VENTRA_JSON_FIELD(TClassSAEmpresa, FInsc_Estadual),
                      VENTRA_JSON_FIELD(TClassSAEmpresa, FRazao_Social),
                      VENTRA_JSON_FIELD(TClassSAEmpresa, FRazao_Social_Brix),
                      VENTRA_JSON_FIELD(TClassSAEmpresa, FNome_Fantasia),
                      VENTRA_JSON_FIELD(TClassSAEmpresa, FEmail),
                      VENTRA_JSON_FIELD(TClassSAEmpresa, FSite),
                      VENTRA_JSON_FIELD(TClassSAEmpresa, FEndereco_ID),
                      VENTRA_JSON_FIELD(TClassSAEmpresa, FNumero),
                      VENTRA_JSON_FIELD(TClassSAEmpresa, FComplemento),
                      VENTRA_JSON_FIELD(TClassSAEmpresa, FData_Cadastro),
                      VENTRA_JSON_FIELD(TClassSAEmpresa, FAtivo),
                      VENTRA_JSON_FIELD(TClassSAEmpresa, FUlt_Alteracao),
                      VENTRA_JSON_FIELD(TClassSAEmpresa, FData_Aceite),
                      VENTRA_JSON_FIELD(TClassSAEmpresa, FCep),
                      VENTRA_JSON_FIELD(TClassSAEmpresa, FENDERECO)};
  }
};

struct TClassSATelefone {
  int FID = 0;
  QString FDDI;
  QString FDDD;
  QString FTelefone;  // digits only
  QString FUlt_Alteracao;
  int FNum_Lig_OK = 0;
  QString FInfo_Extra;
  QString FOrigem;
  QString FSYNC_GERENCIADOR;
  // Not serialised: NNNN-NNNN or NNNNN-NNNN.
  QString TELEFONEFORMATADO() const;
  static constexpr auto Fields() {
    return std::tuple{VENTRA_JSON_FIELD(TClassSATelefone, FID),
                      VENTRA_JSON_FIELD(TClassSATelefone, FDDI),
                      VENTRA_JSON_FIELD(TClassSATelefone, FDDD),
                      VENTRA_JSON_FIELD(TClassSATelefone, FTelefone),
                      VENTRA_JSON_FIELD(TClassSATelefone, FUlt_Alteracao),
                      VENTRA_JSON_FIELD(TClassSATelefone, FNum_Lig_OK),
                      VENTRA_JSON_FIELD(TClassSATelefone, FInfo_Extra),
                      VENTRA_JSON_FIELD(TClassSATelefone, FOrigem),
                      VENTRA_JSON_FIELD(TClassSATelefone, FSYNC_GERENCIADOR)};
  }
};

struct TEmpresaWithTelsViewModel {
  TClassSAEmpresa FEMPRESA;
  // Serialised as a JSON array. A null element in an incoming array becomes a default telephone
  // rather than being skipped, so the list length matches the array.
  std::vector<TClassSATelefone> FTELEFONES;
  QString FUUID;  // the scanner's UUID
  // Travels as "sERIE_REDUZIDO". An absent or null member leaves it at 0.
  int FSERIE_REDUZIDO = 0;

  // False, adding nothing, when the telephone rule refuses (ddi, ddd, numero without hyphens);
  // true otherwise, also when the list already holds that area code and number. origem is
  // not used: entries made here always say "VentraIDE".
  bool AddTelefone(const QString &ddi, const QString &ddd, int numLigOK, const QString &origem,
                   const QString &infoExtra, const QString &numero);

  static constexpr auto Fields() {
    return std::tuple{VENTRA_JSON_FIELD(TEmpresaWithTelsViewModel, FEMPRESA),
                      VENTRA_JSON_FIELD(TEmpresaWithTelsViewModel, FTELEFONES),
                      VENTRA_JSON_FIELD(TEmpresaWithTelsViewModel, FUUID),
                      VENTRA_JSON_FIELD(TEmpresaWithTelsViewModel, FSERIE_REDUZIDO)};
  }
};
