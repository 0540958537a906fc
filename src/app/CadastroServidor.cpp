/*
 * Turns the management system's customer records into what the registration check posts to the
 * support platform. Customer codes are matched against a fixed list, the lead telephone is chosen
 * by date and call count, and the company record with its address and telephones is filled from
 * the customer.
 */
#include "app/CadastroServidor.h"

#include <QDate>
#include <algorithm>

#include "profile/Documento.h"

namespace CadastroServidor {

bool ClienteSemLead(int codCliente) {
  // A linear search: any code outside this list gets a lead.
  static const int semLead[] = {51315, 672582, 683016};
  return std::find(std::begin(semLead), std::end(semLead), codCliente) != std::end(semLead);
}

const TClassClienteTel *TelefoneLead(const std::vector<TClassClienteTel> &telefones) {
  const TClassClienteTel *lead = nullptr;
  for (const auto &t : telefones) {
    if (t.FNUM_LIG_OK < 0 || t.FSTATUS != QLatin1String("A")) continue;
    // The result depends on list order, since either a later date or a higher count replaces the
    // current lead: with A (later date, 5 calls) then B (earlier date, 9 calls), B wins on its
    // count.
    if (!lead || t.CAD_DATA_ASDATE() > lead->CAD_DATA_ASDATE() || t.FNUM_LIG_OK > lead->FNUM_LIG_OK) lead = &t;
  }
  return lead;
}

TEmpresaWithTelsViewModel EmpresaDoCliente(const TGerClienteWithTelsViewModel &cliente, int serial,
                                           const QString &uuid) {
  const TGerCliente &c = cliente.FEMPRESA;
  const QString hoje = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
  TEmpresaWithTelsViewModel env;
  env.FSERIE_REDUZIDO = serial;
  env.FUUID = uuid;
  TClassSAEmpresa &e = env.FEMPRESA;
  e.FCod_Brixmont = c.FCOD_CLIENTE;
  e.FCNPJ = Documento::SoDigitos(c.FCNPJ);
  e.FInsc_Estadual = Documento::SoDigitos(c.FINSC_ESTADUAL);
  e.FRazao_Social = e.FRazao_Social_Brix = e.FNome_Fantasia = c.FRAZAO_SOCIAL;
  e.FEmail = c.FEMAIL;
  e.FNumero = c.FNUMERO;
  e.FComplemento = c.FCOMPLEMENTO;
  // Keeps only the first ten characters, the length of the yyyy-MM-dd form used for today.
  e.FData_Cadastro = c.FDT_CADASTRO.isEmpty() ? hoje : c.FDT_CADASTRO.left(10);
  e.FAtivo = QStringLiteral("S");
  e.FUlt_Alteracao = hoje;
  e.FCep = c.FCEP;
  e.FSite.clear();
  e.FData_Aceite.clear();

  TClassSAEndereco &end = e.FENDERECO;
  end.FENDERECO = c.FENDERECO;
  end.FBAIRRO = c.FBAIRRO;
  end.FATIVO = QStringLiteral("S");
  end.FZIP_CODE = c.FCEP;
  end.FCIDADE.FNOME = c.FCIDADE;
  end.FCIDADE.FATIVO = QStringLiteral("S");
  // The city's area code comes from the first telephone only; with no telephones it keeps its
  // default.
  if (!cliente.FTELEFONES.empty()) end.FCIDADE.FDDD = cliente.FTELEFONES.front().FDDD;
  TClassSaEstado &uf = end.FCIDADE.FESTADO;
  uf.FNOME.clear();
  uf.FSIGLA = c.FESTADO;
  uf.FATIVO = QStringLiteral("S");
  // The country is filled in only for id 0; any other id leaves the country at its defaults.
  if (c.FID_PAIS == 0) {
    uf.FPAIS.FID = 0;
    uf.FPAIS.FNOME = QStringLiteral("BRASIL");
    uf.FPAIS.FDDI = QStringLiteral("+55");
    uf.FPAIS.FATIVO = QStringLiteral("S");
  }
  // Every telephone is posted, not only the lead.
  for (const auto &t : cliente.FTELEFONES)
    env.AddTelefone(t.FCOD_PAIS, t.FDDD, t.FNUM_LIG_OK, t.FORIGEM, t.FINFO_EXTRA, t.FTELEFONE);
  return env;
}

}  // namespace CadastroServidor
