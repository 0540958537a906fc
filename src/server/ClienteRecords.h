#pragma once
#include <QDate>
#include <QString>
#include <vector>

#include "server/JsonRecord.h"

// The management system's view of a workshop: the customer record with its telephones, the
// envelope in which they travel, and the telephone a person types into the new-phone dialog.

// Customer of the management system. FID_PAIS 0 is Brazil; FDT_CADASTRO's first ten
// characters are the registration date.
struct TGerCliente {
  QString FINSC_ESTADUAL;
  int FID_PAIS = 0;
  int FID_ESTADO = 0;
  QString FCPF_AUTORIZADO2;
  QString FRG;
  QString FCNPJ;
  QString FCPF_AUTORIZADO3;
  QString FBAIRRO;
  QString FEMAIL;
  QString FCPF_AUTORIZADO1;
  QString FFAX;
  QString FRAZAO_SOCIAL;
  int FATIVO = 0;
  QString FOFICINA;
  int FDISTRIBUIDOR = 0;
  QString FDTNASC_AUTORIZADO2;
  QString FDTNASC_AUTORIZADO3;
  QString FCEP;
  int FID = 0;
  QString FTELEFONECEL2;
  QString FNUMERO;
  QString FDTNASC_AUTORIZADO1;
  int FCEP_ID = 0;
  QString FNOME_AUTORIZADO2;
  QString FSTATUS;
  QString FNOME_AUTORIZADO3;
  QString FTELEFONECEL1;
  QString FSENHA;  // carried back as it came; never read, traced or shown
  QString FNOME_AUTORIZADO1;
  QString FDT_ATU_CAD;
  QString FCOMPLEMENTO;
  QString FDT_CADASTRO;
  QString FPROPRIETARIO;
  int FCOD_CLIENTE = 0;
  QString FRG_AUTORIZADO2;
  QString FRG_AUTORIZADO3;
  QString FCIDADE;
  QString FEMAIL2;
  QString FTIPO;
  QString FRG_AUTORIZADO1;
  QString FENDERECO;
  QString FTELEFONE;
  QString FESTADO;
  static constexpr auto Fields() {
    return std::tuple{VENTRA_JSON_FIELD(TGerCliente, FINSC_ESTADUAL),
                      VENTRA_JSON_FIELD(TGerCliente, FID_PAIS),
                      VENTRA_JSON_FIELD(TGerCliente, FID_ESTADO),
                      VENTRA_JSON_FIELD(TGerCliente, FCPF_AUTORIZADO2),
                      VENTRA_JSON_FIELD(TGerCliente, FRG),
                      VENTRA_JSON_FIELD(TGerCliente, FCNPJ),
                      VENTRA_JSON_FIELD(TGerCliente, FCPF_AUTORIZADO3),
                      VENTRA_JSON_FIELD(TGerCliente, FBAIRRO),
                      VENTRA_JSON_FIELD(TGerCliente, FEMAIL),
                      VENTRA_JSON_FIELD(TGerCliente, FCPF_AUTORIZADO1),
                      VENTRA_JSON_FIELD(TGerCliente, FFAX),
                      VENTRA_JSON_FIELD(TGerCliente, FRAZAO_SOCIAL),
                      VENTRA_JSON_FIELD(TGerCliente, FATIVO),
                      VENTRA_JSON_FIELD(TGerCliente, FOFICINA),
                      VENTRA_JSON_FIELD(TGerCliente, FDISTRIBUIDOR),
                      VENTRA_JSON_FIELD(TGerCliente, FDTNASC_AUTORIZADO2),
                      VENTRA_JSON_FIELD(TGerCliente, FDTNASC_AUTORIZADO3),
                      VENTRA_JSON_FIELD(TGerCliente, FCEP),
                      VENTRA_JSON_FIELD(TGerCliente, FID),
                      VENTRA_JSON_FIELD(TGerCliente, FTELEFONECEL2),
                      VENTRA_JSON_FIELD(TGerCliente, FNUMERO),
                      VENTRA_JSON_FIELD(TGerCliente, FDTNASC_AUTORIZADO1),
                      VENTRA_JSON_FIELD(TGerCliente, FCEP_ID),
                      VENTRA_JSON_FIELD(TGerCliente, FNOME_AUTORIZADO2),
                      VENTRA_JSON_FIELD(TGerCliente, FSTATUS),
                      VENTRA_JSON_FIELD(TGerCliente, FNOME_AUTORIZADO3),
                      VENTRA_JSON_FIELD(TGerCliente, FTELEFONECEL1),
                      VENTRA_JSON_FIELD(TGerCliente, FSENHA),
                      VENTRA_JSON_FIELD(TGerCliente, FNOME_AUTORIZADO1),
                      VENTRA_JSON_FIELD(TGerCliente, FDT_ATU_CAD),
                      VENTRA_JSON_FIELD(TGerCliente, FCOMPLEMENTO),
                      VENTRA_JSON_FIELD(TGerCliente, FDT_CADASTRO),
                      VENTRA_JSON_FIELD(TGerCliente, FPROPRIETARIO),
                      VENTRA_JSON_FIELD(TGerCliente, FCOD_CLIENTE),
                      VENTRA_JSON_FIELD(TGerCliente, FRG_AUTORIZADO2),
                      VENTRA_JSON_FIELD(TGerCliente, FRG_AUTORIZADO3),
                      VENTRA_JSON_FIELD(TGerCliente, FCIDADE),
                      VENTRA_JSON_FIELD(TGerCliente, FEMAIL2),
                      VENTRA_JSON_FIELD(TGerCliente, FTIPO),
                      VENTRA_JSON_FIELD(TGerCliente, FRG_AUTORIZADO1),
                      VENTRA_JSON_FIELD(TGerCliente, FENDERECO),
                      VENTRA_JSON_FIELD(TGerCliente, FTELEFONE),
                      VENTRA_JSON_FIELD(TGerCliente, FESTADO)};
  }
};

// A customer's telephone.
struct TClassClienteTel {
  QString FTELEFONE_FORMATADO;
  QString FINFO_EXTRA;
  int FNUM_LIG_OK = 0;
  QString FDDD;
  QString FCOD_PAIS;  // "+55"
  QString FCAD_DATA;  // "YYYY-MM-DD"
  QString FSTATUS;    // "A" when active
  int FCOD_CLIENTE = 0;
  QString FCAD_HORA;
  QString FTIPO;
  QString FORIGEM;
  QString FTELEFONE;  // may hold a hyphen

  // Conversions that never raise: FCOD_PAIS without "+" (55 when it is no number), FDDD (0),
  // FTELEFONE without "-" (0).
  int COD_PAIS_ASINT() const;
  int DDD_ASINT() const;
  qint64 TELEFONE_ASINT() const;
  // FCAD_DATA as a "yyyy-mm-dd" date; raises a conversion error when it is not one.
  QDate CAD_DATA_ASDATE() const;

  static constexpr auto Fields() {
    return std::tuple{VENTRA_JSON_FIELD(TClassClienteTel, FTELEFONE_FORMATADO),
                      VENTRA_JSON_FIELD(TClassClienteTel, FINFO_EXTRA),
                      VENTRA_JSON_FIELD(TClassClienteTel, FNUM_LIG_OK),
                      VENTRA_JSON_FIELD(TClassClienteTel, FDDD),
                      VENTRA_JSON_FIELD(TClassClienteTel, FCOD_PAIS),
                      VENTRA_JSON_FIELD(TClassClienteTel, FCAD_DATA),
                      VENTRA_JSON_FIELD(TClassClienteTel, FSTATUS),
                      VENTRA_JSON_FIELD(TClassClienteTel, FCOD_CLIENTE),
                      VENTRA_JSON_FIELD(TClassClienteTel, FCAD_HORA),
                      VENTRA_JSON_FIELD(TClassClienteTel, FTIPO),
                      VENTRA_JSON_FIELD(TClassClienteTel, FORIGEM),
                      VENTRA_JSON_FIELD(TClassClienteTel, FTELEFONE)};
  }
};

// The telephone typed by the user.
struct TClassPhoneViewModel {
  QString FDDD;
  QString FNUMBER;  // digits
  QString FDDI;
  QString FORIGEM;
  bool IsValid() const;
  static constexpr auto Fields() {
    return std::tuple{VENTRA_JSON_FIELD(TClassPhoneViewModel, FDDD), VENTRA_JSON_FIELD(TClassPhoneViewModel, FNUMBER),
                      VENTRA_JSON_FIELD(TClassPhoneViewModel, FDDI), VENTRA_JSON_FIELD(TClassPhoneViewModel, FORIGEM)};
  }
};

struct TGerClienteWithTelsViewModel {
  TGerCliente FEMPRESA;
  std::vector<TClassClienteTel> FTELEFONES;
  int FSERIE_REDUZIDO = 0;

  // Appends the phone as an active telephone of the customer registered today, unless the list
  // already holds the same area code and digits (hyphens ignored). No validity rule here.
  void AddTelefone(int codCliente, const TClassPhoneViewModel &phone);

  static constexpr auto Fields() {
    return std::tuple{VENTRA_JSON_FIELD(TGerClienteWithTelsViewModel, FEMPRESA),
                      VENTRA_JSON_FIELD(TGerClienteWithTelsViewModel, FTELEFONES),
                      VENTRA_JSON_FIELD(TGerClienteWithTelsViewModel, FSERIE_REDUZIDO)};
  }
};
