#pragma once
#include <QString>
#include <cstdint>
#include <optional>

#include "server/ClienteRecords.h"
#include "server/EmpresaRecords.h"
#include "server/GerLogRecords.h"

// The back office's calls, one function each, over the REST client. Three base addresses of one
// host: the core API, the log-archive API and the support platform. A function whose numeric
// arguments are not all above zero makes no call. "Dialog" failures are shown through the shell
// UI as an error box before the function answers false or none.
namespace BackOffice {
// Base addresses ("http://host:port/"), from the build settings API_HOST and API_PORT_*.
QString CoreBase();
QString LogsBase();
QString SupportBase();
// The maker's sales line as local digits (SALES_NUMBER), and the maker's own number that ends
// the new-telephone dialog without a lead (MAKER_NUMBER).
QString SalesNumber();
QString MakerNumber();

// The session token: empty until the login succeeds; never refreshed.
const QString &Token();
void SetToken(const QString &token);

// A login reply as a session token: trimmed; empty when it holds a control character or a space.
QString ValidToken(const QString &reply);
// A server's text as an error box may show it: cut to a few hundred characters.
QString ServerText(const QString &text);

// One path segment, percent-encoded.
QString Segment(const QString &text);
QString Segment(qint64 number);
}  // namespace BackOffice

// ---- support platform
// Sets the session token to the reply (trimmed) unless it is "ERRO" or "VAZIO" or holds control
// characters or spaces; clears it on those and on any error. True when a token was kept.
bool HelmlinkInforTecApi_Login(int serial);
// None without a token (no call), on any status but 200 and on any error.
std::optional<TEmpresaWithTelsViewModel> HelmlinkInforTecApi_GetEmpresaByNrSerie(int serial);
// None on any status but 200; errors reach the caller.
std::optional<TEmpresaWithTelsViewModel> HelmlinkInforTecApi_GetEmpresaByCodCliente(int codCliente);
// Dialog and none on any status but 200; errors reach the caller.
std::optional<TGerClienteWithTelsViewModel> HelmlinkInforTecApi_GetCliWithTelBySerialReduzido(int serial);
bool HelmlinkInforTecApi_CreateNewRelation(int idEmpresa, int serial, const QString &uuid);
bool HelmlinkInforTecApi_AddNewPhone(int serial, const TClassPhoneViewModel &phone);
bool HelmlinkInforTecApi_UpdateEmpresa(const TEmpresaWithTelsViewModel *empresa);
bool HelmlinkInforTecApi_InativaEmpresa(int idEmpresa, int serial);
bool HelmlinkInforTecApi_SynchTels(int idEmpresa, int codCliente);
bool HelmlinkInforTecApi_CriaNovaEmpresa(const TEmpresaWithTelsViewModel *empresa);
// The consumer type plus 1 on status 200 (a reply 0 gives 1), 0 on any other status. A reply
// that is not an integer from 0 to 254 raises a conversion error.
std::uint8_t HelmlinkInforTecApi_GetTipoConsumidor(int serial);
// True exactly for status 200 and the text "true".
bool HelmlinkInforTecApi_GetLogEnabled(int serial);
// Status 200: the reply without double quotes (a status letter); else empty.
QString HelmlinkInforTecApi_GetStatusTermoUso(int serial);
// No token. True once the request went out, whatever its status.
bool HelmlinkInforTecApi_PostLeadTelefone(int codPais, int ddd, qint64 numero, int serial);

// ---- core API
// Dialog on a status other than 200; true on 200.
bool SextantApi_PostHistoricoIdeUso(int serial, int servicePack, const QString &uuid, const QString &versao);
// None for "ERRO", "VAZIO" and on any error.
std::optional<TClassGerLogEnabled> SextantApi_GetGerLogEnabled(int serial);

// ---- log-archive API; every error answers false
// Fills record as a new one (the caller keeps it whatever happens) and posts it; its id is the
// reply read as an integer. False with id 0 when the reply is no integer.
bool SextantApi_PostGerLogZip(int serial, const QString &arquivo, const QString &status, const QString &sp,
                              const QString &firmware, TClassGerLogZipBase &record);
// True exactly when the reply is "true".
bool SextantApi_PutGerLogZip(const TClassGerLogZipBase &record);
// Sets the status and the date-time (now), then puts the record.
bool SextantApi_UpdateGerLogZipStatus(TClassGerLogZipBase &record, const QString &status);
bool SextantApi_DeleteGerLogZip(qint64 id);
