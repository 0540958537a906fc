// The back office's records against fixed JSON texts: member names and their order are part of
// the protocol, so each record is read from a text and written back to the very same text.
#include <gtest/gtest.h>

#include <QDate>
#include <QTimeZone>

#include "base/VentraError.h"
#include "server/ClienteRecords.h"
#include "server/EmpresaRecords.h"
#include "server/GerLogRecords.h"
#include "server/TelefoneRule.h"
#include "support/QtPrinters.h"

namespace {

// Checks the back office's JSON records: each fixed text below is parsed into its record type and
// written back, and the output must equal the input character for character. Because of that,
// member names, member order, number forms, null dates and millisecond suffixes all count. Further
// tests cover the rule that turns field names into member names, the initial values of new
// records, UTC date handling, which bad replies give no record and which throw, the telephone
// rule, and how company and customer envelopes add phones without duplicates. The same texts feed
// both the round trip and the field checks, so editing one affects both.
const char *const kEmpresaWithTels =
    R"({"eMPRESA":{"iD":10,"cod_Brixmont":4711,"cNPJ":"11222333000181","insc_Estadual":"110042490114",)"
    R"("razao_Social":"Auto Mecânica Exemplo Ltda","razao_Social_Brix":"Auto Mecanica Exemplo",)"
    R"("nome_Fantasia":"Oficina Exemplo","email":"contato@oficina.com.br","site":"www.oficina.com.br",)"
    R"("endereco_ID":20,"numero":"1000","complemento":"Galpão 2","data_Cadastro":"2019-06-03","ativo":"S",)"
    R"("ult_Alteracao":"2024-01-15","data_Aceite":"","cep":"01310-100","eNDERECO":{"bAIRRO":"Bela Vista",)"
    R"("aTIVO":"S","iD":20,"eNDERECO":"Avenida Paulista","cIDADE_ID":30,"cIDADE":{"eSTADO_ID":25,"dDD":"11",)"
    R"("aTIVO":"S","iD":30,"nOME":"São Paulo","eSTADO":{"pAIS_ID":1,"aTIVO":"S","iD":25,"sIGLA":"SP",)"
    R"("nOME":"São Paulo","pAIS":{"aTIVO":"S","iD":1,"nOME":"BRASIL","dDI":"+55"}}},"zIP_CODE":"01310-100"}},)"
    R"("tELEFONES":[{"iD":101,"dDI":"+55","dDD":"11","telefone":"987654321","ult_Alteracao":"2024-01-15",)"
    R"("num_Lig_OK":2,"info_Extra":"recado","origem":"VentraIDE","sYNC_GERENCIADOR":"Importado IDE"}],)"
    R"("uUID":"18446744073709551615","sERIE_REDUZIDO":512345})";

// The customer envelope differs from the company one in both names and formats. It has punctuated
// registration numbers, an integer aTIVO and a date-time in dT_CADASTRO, and its phones carry a
// ready-formatted number. The round trip must keep each of these exactly as written.
const char *const kClienteWithTels =
    R"({"eMPRESA":{"iNSC_ESTADUAL":"110.042.490.114","iD_PAIS":0,"iD_ESTADO":25,"cPF_AUTORIZADO2":"","rG":"",)"
    R"("cNPJ":"11.222.333/0001-81","cPF_AUTORIZADO3":"","bAIRRO":"Bela Vista","eMAIL":"contato@oficina.com.br",)"
    R"("cPF_AUTORIZADO1":"","fAX":"","rAZAO_SOCIAL":"Auto Mecânica Exemplo Ltda","aTIVO":1,)"
    R"("oFICINA":"Oficina Exemplo","dISTRIBUIDOR":0,"dTNASC_AUTORIZADO2":"","dTNASC_AUTORIZADO3":"",)"
    R"("cEP":"01310-100","iD":904711,"tELEFONECEL2":"","nUMERO":"1000","dTNASC_AUTORIZADO1":"","cEP_ID":0,)"
    R"("nOME_AUTORIZADO2":"","sTATUS":"A","nOME_AUTORIZADO3":"","tELEFONECEL1":"","sENHA":"s3nh4",)"
    R"("nOME_AUTORIZADO1":"","dT_ATU_CAD":"","cOMPLEMENTO":"Galpão 2","dT_CADASTRO":"2019-06-03T10:15:00",)"
    R"("pROPRIETARIO":"Maria","cOD_CLIENTE":4711,"rG_AUTORIZADO2":"","rG_AUTORIZADO3":"","cIDADE":"São Paulo",)"
    R"("eMAIL2":"","tIPO":"","rG_AUTORIZADO1":"","eNDERECO":"Avenida Paulista","tELEFONE":"1134567890",)"
    R"("eSTADO":"SP"},"tELEFONES":[{"tELEFONE_FORMATADO":"98765-4321","iNFO_EXTRA":"","nUM_LIG_OK":2,)"
    R"("dDD":"11","cOD_PAIS":"+55","cAD_DATA":"2023-03-01","sTATUS":"A","cOD_CLIENTE":4711,"cAD_HORA":"09:00",)"
    R"("tIPO":"","oRIGEM":"Gerenciador","tELEFONE":"98765-4321"}],"sERIE_REDUZIDO":512345})";

// The members appear in the same order as the brace initialiser used for TClassPhoneViewModel
// further down: area code, number, country code, origin.
const char *const kPhone = R"({"dDD":"11","nUMBER":"987654321","dDI":"+55","oRIGEM":"NewPhoneIDE"})";

// dATA_HORA is null and must come back as null rather than as an empty text. The other date
// carries milliseconds, which must survive the round trip.
const char *const kGerLogEnabled =
    R"({"sTATUS_TERMOIDE":"R","sTATUS":"A","cONFIRMADO":"S","dATA_HORA_TERMOIDE":"2024-03-05T14:07:09.250Z",)"
    R"("dATA_HORA":null,"nR_SERIE":512345})";

// The iD here needs more than 32 bits. qTD_CARGAS is -1, the initial value, written out like any
// other number. The ".000Z" date shows that the writer emits three millisecond digits even when
// they are zero.
const char *const kGerLogZip =
    R"({"iD":8589934597,"nR_SERIE":512345,"fILE_ZIP":"512345_240305140709.zip","sTATUS":"ENVIADO","sP":"40",)"
    R"("fIRMWARE":"0518","qTD_CARGAS":-1,"qTD_LOGS":3,"qTD_LOGS_OK":3,"qTD_LOGS_ZERO":0,)"
    R"("dATA_HORA":"2024-03-05T14:07:09.000Z","bRIXMONT":"N","sTATUS_TERMOIDE":"A","nV4":"N"})";

template <class T>
QString roundTrip(const char *text) {
  const auto record = JsonRecord::FromJsonText<T>(QString::fromUtf8(text));
  if (!record) return QStringLiteral("<none>");
  return JsonRecord::ToJsonText(*record);
}

// The rule drops the leading F, lower-cases the next character and keeps the rest as is. For
// example, FCod_Brixmont becomes cod_Brixmont and FNV4 becomes nV4.
TEST(BackOfficeRecords, MemberNamesFollowTheOneRule) {
  const std::pair<const char *, const char *> cases[] = {{"FSERIE_REDUZIDO", "sERIE_REDUZIDO"},
                                                         {"FID", "iD"},
                                                         {"FCod_Brixmont", "cod_Brixmont"},
                                                         {"FINSC_ESTADUAL", "iNSC_ESTADUAL"},
                                                         {"FEMPRESA", "eMPRESA"},
                                                         {"FTELEFONES", "tELEFONES"},
                                                         {"FID_PAIS", "iD_PAIS"},
                                                         {"FEmail", "email"},
                                                         {"FNV4", "nV4"}};
  for (const auto &[field, member] : cases) EXPECT_EQ(JsonRecord::MemberName(field), member) << field;
}

TEST(BackOfficeRecords, EachRecordReadsAndWritesItsFixedText) {
  EXPECT_EQ(roundTrip<TEmpresaWithTelsViewModel>(kEmpresaWithTels), QString::fromUtf8(kEmpresaWithTels));
  EXPECT_EQ(roundTrip<TGerClienteWithTelsViewModel>(kClienteWithTels), QString::fromUtf8(kClienteWithTels));
  EXPECT_EQ(roundTrip<TClassPhoneViewModel>(kPhone), QString::fromUtf8(kPhone));
  EXPECT_EQ(roundTrip<TClassGerLogEnabled>(kGerLogEnabled), QString::fromUtf8(kGerLogEnabled));
  EXPECT_EQ(roundTrip<TClassGerLogZipBase>(kGerLogZip), QString::fromUtf8(kGerLogZip));
}

// Reaches through the nested address chain to show that each member lands in the field of the
// matching name.
TEST(BackOfficeRecords, FieldsLandWhereTheirNamesSay) {
  const auto e = JsonRecord::FromJsonText<TEmpresaWithTelsViewModel>(QString::fromUtf8(kEmpresaWithTels));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->FEMPRESA.FCod_Brixmont, 4711);
  EXPECT_EQ(e->FEMPRESA.FRazao_Social_Brix, "Auto Mecanica Exemplo");
  EXPECT_EQ(e->FEMPRESA.FENDERECO.FCIDADE.FESTADO.FSIGLA, "SP");
  EXPECT_EQ(e->FEMPRESA.FENDERECO.FCIDADE.FESTADO.FPAIS.FDDI, "+55");
  ASSERT_EQ(e->FTELEFONES.size(), 1u);
  // The company phone text has no formatted member, so this value is derived from the stored
  // digits "987654321".
  EXPECT_EQ(e->FTELEFONES[0].TELEFONEFORMATADO(), "98765-4321");
  EXPECT_EQ(e->FSERIE_REDUZIDO, 512345);

  const auto c = JsonRecord::FromJsonText<TGerClienteWithTelsViewModel>(QString::fromUtf8(kClienteWithTels));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->FEMPRESA.FCOD_CLIENTE, 4711);
  EXPECT_EQ(c->FEMPRESA.FINSC_ESTADUAL, "110.042.490.114");
  EXPECT_EQ(c->FEMPRESA.FSENHA, "s3nh4");  // carried back untouched
  EXPECT_EQ(c->FTELEFONES[0].FCAD_DATA, "2023-03-01");

  const auto z = JsonRecord::FromJsonText<TClassGerLogZipBase>(QString::fromUtf8(kGerLogZip));
  ASSERT_TRUE(z);
  EXPECT_EQ(z->FID, 8589934597LL);  // beyond 32 bits
  // A ".000Z" text reads as a whole-second UTC time.
  EXPECT_EQ(z->FDATA_HORA, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC));
  const auto g = JsonRecord::FromJsonText<TClassGerLogEnabled>(QString::fromUtf8(kGerLogEnabled));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->FSTATUS_TERMOIDE, "R");
  // A null date reads as an invalid QDateTime rather than throwing.
  EXPECT_FALSE(g->FDATA_HORA.isValid());
}

// A new log-zip record starts with -1 for every count, "N" for bRIXMONT and a null date. Only the
// count -1 shows up in the fixed text at 51.
TEST(BackOfficeRecords, NewRecordsHoldTheirInitialValues) {
  EXPECT_EQ(JsonRecord::ToJsonText(TClassGerLogZipBase()),
            R"({"iD":0,"nR_SERIE":0,"fILE_ZIP":"","sTATUS":"","sP":"","fIRMWARE":"","qTD_CARGAS":-1,"qTD_LOGS":-1,)"
            R"("qTD_LOGS_OK":-1,"qTD_LOGS_ZERO":-1,"dATA_HORA":null,"bRIXMONT":"N","sTATUS_TERMOIDE":"","nV4":""})");
  // a new company carries its whole address chain
  const auto j = JsonRecord::ToJson(TEmpresaWithTelsViewModel());
  // A default company is written with every level of its address chain as an object, down to the
  // country, not as null.
  EXPECT_TRUE(j["eMPRESA"]["eNDERECO"]["cIDADE"]["eSTADO"]["pAIS"].is_object());
  EXPECT_TRUE(j["tELEFONES"].is_array());
}

TEST(BackOfficeRecords, DatesTravelAsUtcIso8601) {
  TClassGerLogZipBase r;
  // 11:07:09.250 at -03:00 is written as 14:07:09.250Z. The writer converts to UTC and keeps the
  // milliseconds.
  r.FDATA_HORA = QDateTime(QDate(2024, 3, 5), QTime(11, 7, 9, 250), QTimeZone(-3 * 3600));
  EXPECT_EQ(JsonRecord::ToJson(r)["dATA_HORA"], "2024-03-05T14:07:09.250Z");
  // a text without a zone was written in UTC; one with an offset is converted
  const std::pair<const char *, QDateTime> cases[] = {
      {R"({"dATA_HORA":"2024-03-05T14:07:09"})", QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC)},
      {R"({"dATA_HORA":"2024-03-05T11:07:09-03:00"})", QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC)},
      {R"({"dATA_HORA":""})", QDateTime()},
  };
  // An empty date text gives an invalid date without an error. A non-date text such as "ontem"
  // throws instead (see 170).
  for (const auto &[text, expected] : cases) {
    const auto got = JsonRecord::FromJsonText<TClassGerLogZipBase>(QString::fromUtf8(text));
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(got->FDATA_HORA, expected) << text;
  }
}

// Empty, blank or null replies give no record. Anything else that does not fit the record throws
// VentraError: a non-object top level, HTML, the wrong JSON type for a member, a fractional or
// out-of-range id, or truncated text.
TEST(BackOfficeRecords, BadRepliesGiveNoneOrAConversionError) {
  for (const char *none : {"", "  ", "null"})
    EXPECT_FALSE(JsonRecord::FromJsonText<TEmpresaWithTelsViewModel>(QString::fromUtf8(none))) << none;
  const char *const bad[] = {
      "[1,2]",
      "\"texto\"",
      "<html>erro</html>",
      R"({"eMPRESA":{"iD":"dez"}})",
      R"({"eMPRESA":{"iD":1.5}})",
      R"({"eMPRESA":{"iD":99999999999}})",
      R"({"eMPRESA":[]})",
      R"({"tELEFONES":{"iD":1}})",
      R"({"eMPRESA":{"razao_Social":{"x":1}}})",
      R"({"eMPRESA":{"eNDERECO":{"cIDADE":{"eSTADO":"SP"}}}})",
      R"({"eMPRESA":)",
      R"({"eMPRESA":{"iD":3.3e66}})",
      R"({"eMPRESA":{"iD":2147483648.0}})",
      R"({"sERIE_REDUZIDO":-1e300})",
  };
  // 2147483648.0 is one past the 32-bit maximum, so a company iD must fit a 32-bit int even when
  // it is written as a float.
  for (const char *text : bad)
    EXPECT_THROW(JsonRecord::FromJsonText<TEmpresaWithTelsViewModel>(QString::fromUtf8(text)), VentraError) << text;
  // a member nested past the depth limit refuses the whole reply
  const QString deep =
      QStringLiteral(R"({"eMPRESA":{"razao_Social":%1}})").arg(QString(100000, u'[') + QString(100000, u']'));
  EXPECT_THROW(JsonRecord::FromJsonText<TEmpresaWithTelsViewModel>(deep), VentraError);
  // 64-bit ids: 2^63 as a float is one past the largest, though the largest rounds up to it
  for (const char *id : {"9223372036854775808.0", "9223372036854775808", "-9.3e18", "\"9223372036854775808\""})
    EXPECT_THROW(JsonRecord::FromJsonText<TClassGerLogZipBase>(QStringLiteral(R"({"iD":%1})").arg(id)), VentraError)
        << id;
  // The 64-bit limits are accepted when written exactly. INT64_MAX is given as an integer, and
  // -2^63 as a float, which represents it without rounding.
  EXPECT_EQ(JsonRecord::FromJsonText<TClassGerLogZipBase>(R"({"iD":9223372036854775807})")->FID, INT64_MAX);
  EXPECT_EQ(JsonRecord::FromJsonText<TClassGerLogZipBase>(R"({"iD":-9223372036854775808.0})")->FID, INT64_MIN);
  // A date text that is neither empty nor ISO 8601 throws.
  EXPECT_THROW(JsonRecord::FromJsonText<TClassGerLogEnabled>(R"({"dATA_HORA":"ontem"})"), VentraError);
  // unknown members are ignored, missing ones keep their initial values, a number for a text is its digits
  const auto r = JsonRecord::FromJsonText<TClassGerLogZipBase>(R"({"novo":1,"sP":40,"iD":"17"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->FSP, "40");
  EXPECT_EQ(r->FID, 17);
  EXPECT_EQ(r->FQTD_LOGS, -1);
  EXPECT_EQ(r->FBRIXMONT, "N");
}

struct PhoneCase {
  const char *ddi, *ddd, *numero;
  bool valido;
};

// As the cases show, the country code must be "+55" and the area code two digits from 10 up. The
// number must be digits only: eight digits, or nine beginning with 9. Some repeated or ascending
// sequences are refused even at a valid length.
TEST(BackOfficeRecords, TelephoneRule) {
  const PhoneCase cases[] = {
      {"+55", "11", "987654321", true},   {"+55", "11", "34567890", true},   {"+55", "99", "912345678", true},
      {"+55", "11", "887654321", false},   // nine digits not beginning with 9
      {"+55", "11", "3456789", false},     // seven digits
      {"+55", "11", "9876543210", false},  // ten digits
      {"+55", "09", "987654321", false},   // area code below 10
      {"+55", "100", "987654321", false}, {"+55", "", "987654321", false},   {"+55", "1a", "987654321", false},
      {"+55", "11", "00000000", false},   {"+55", "11", "11111111", false},  {"+55", "11", "12345678", false},
      {"+55", "11", "999999999", false},  {"+55", "11", "123456789", false}, {"+55", "11", "3456-7890", false},
      {"55", "11", "987654321", false},   {"+1", "11", "987654321", false},  {"", "11", "987654321", false},
  };
  // The free rule and the phone record's IsValid must agree on every case.
  for (const auto &c : cases) {
    EXPECT_EQ(TelefoneRule::Valido(c.ddi, c.ddd, c.numero), c.valido) << c.ddi << " " << c.ddd << " " << c.numero;
    TClassPhoneViewModel p;
    p.FDDI = c.ddi;
    p.FDDD = c.ddd;
    p.FNUMBER = c.numero;
    EXPECT_EQ(p.IsValid(), c.valido) << c.numero;
  }
  // Eight digits are split 4-4 and nine digits 5-4. Any other length is returned unchanged.
  EXPECT_EQ(TelefoneRule::Formatado("34567890"), "3456-7890");
  EXPECT_EQ(TelefoneRule::Formatado("987654321"), "98765-4321");
  EXPECT_EQ(TelefoneRule::Formatado("1234567"), "1234567");
}

// The conversions fall back instead of throwing: an unparsable or empty country code gives 55, and
// the other numbers give 0. A leading "+" and a hyphen are dropped, so "98765-4321" gives
// 987654321. The registration date is the exception and is strict.
TEST(BackOfficeRecords, CustomerTelephoneConversionsNeverRaise) {
  TClassClienteTel t;
  EXPECT_EQ(t.COD_PAIS_ASINT(), 55);
  EXPECT_EQ(t.DDD_ASINT(), 0);
  EXPECT_EQ(t.TELEFONE_ASINT(), 0);
  t.FCOD_PAIS = "+351";
  t.FDDD = "21";
  t.FTELEFONE = "98765-4321";
  EXPECT_EQ(t.COD_PAIS_ASINT(), 351);
  EXPECT_EQ(t.DDD_ASINT(), 21);
  EXPECT_EQ(t.TELEFONE_ASINT(), 987654321);
  t.FCOD_PAIS = "Brasil";
  t.FDDD = "onze";
  t.FTELEFONE = "sem";
  EXPECT_EQ(t.COD_PAIS_ASINT(), 55);
  EXPECT_EQ(t.DDD_ASINT(), 0);
  EXPECT_EQ(t.TELEFONE_ASINT(), 0);
  t.FCAD_DATA = "2023-03-01";
  EXPECT_EQ(t.CAD_DATA_ASDATE(), QDate(2023, 3, 1));
  // Only a real yyyy-MM-dd date is accepted. An empty text, another layout, an impossible day such
  // as 30 February, and a date with a time all throw.
  for (const char *bad : {"", "01/03/2023", "2023-02-30", "2023-03-01T10:00"}) {
    t.FCAD_DATA = bad;
    EXPECT_THROW(t.CAD_DATA_ASDATE(), VentraError) << bad;
  }
}

// The company envelope treats the same area code and digits, hyphen or not, as one entry and
// returns true without changing it. The first entry therefore keeps its count 3 and note "nota".
// The passed origin is not stored; the origin and sync members take the fixed values checked
// below. A number refused by the rule returns false, and the entry's date is today in yyyy-MM-dd.
TEST(BackOfficeRecords, AddTelefoneOfBothEnvelopesKeepsOneEntryPerNumber) {
  TEmpresaWithTelsViewModel e;
  EXPECT_TRUE(e.AddTelefone("+55", "11", 3, "outra origem", "nota", "98765-4321"));
  EXPECT_TRUE(e.AddTelefone("+55", "11", 0, "", "", "987654321"));  // the same number: still one entry
  EXPECT_TRUE(e.AddTelefone("+55", "21", 0, "", "", "987654321"));  // another area code: added
  EXPECT_FALSE(e.AddTelefone("+55", "11", 0, "", "", "3456789"));   // refused by the rule
  ASSERT_EQ(e.FTELEFONES.size(), 2u);
  const auto &t = e.FTELEFONES[0];
  EXPECT_EQ(t.FTelefone, "987654321");
  EXPECT_EQ(t.FOrigem, "VentraIDE");
  EXPECT_EQ(t.FSYNC_GERENCIADOR, "Importado IDE");
  EXPECT_EQ(t.FNum_Lig_OK, 3);
  EXPECT_EQ(t.FInfo_Extra, "nota");
  EXPECT_EQ(t.FUlt_Alteracao, QDate::currentDate().toString("yyyy-MM-dd"));

  // The customer envelope compares digits with hyphens removed, so "3456-7890" matches "34567890".
  // It applies no validity rule. A new entry takes the customer code, the country code, status
  // "A", a count of 0, today's date, and the number exactly as given.
  TGerClienteWithTelsViewModel c;
  c.FTELEFONES.push_back({});
  c.FTELEFONES[0].FDDD = "11";
  c.FTELEFONES[0].FTELEFONE = "3456-7890";
  TClassPhoneViewModel p{"11", "34567890", "+55", "NewPhoneIDE"};
  c.AddTelefone(4711, p);  // same digits once the hyphen is gone
  EXPECT_EQ(c.FTELEFONES.size(), 1u);
  p.FDDD = "12";
  c.AddTelefone(4711, p);
  p.FNUMBER = "123";  // no rule here
  c.AddTelefone(4711, p);
  ASSERT_EQ(c.FTELEFONES.size(), 3u);
  const auto &n = c.FTELEFONES[1];
  EXPECT_EQ(n.FCOD_CLIENTE, 4711);
  EXPECT_EQ(n.FCOD_PAIS, "+55");
  EXPECT_EQ(n.FDDD, "12");
  EXPECT_EQ(n.FTELEFONE, "34567890");
  EXPECT_EQ(n.FNUM_LIG_OK, 0);
  EXPECT_EQ(n.FSTATUS, "A");
  EXPECT_EQ(n.FCAD_DATA, QDate::currentDate().toString("yyyy-MM-dd"));
}

}  // namespace
