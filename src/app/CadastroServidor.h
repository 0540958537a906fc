#pragma once
#include <QString>
#include <vector>

#include "server/ClienteRecords.h"
#include "server/EmpresaRecords.h"

// The registration check's rules: which customers get no sales lead, which telephone is the
// lead, and the support platform's company built from the management system's customer.
namespace CadastroServidor {
// Customer codes for which no sales lead is posted.
bool ClienteSemLead(int codCliente);
// Among the active telephones (status "A") with a call count not below zero, in list order, the
// last to have a later registration date or a higher call count than the one before it; none
// when no telephone qualifies. A registration date that is no date raises.
const TClassClienteTel *TelefoneLead(const std::vector<TClassClienteTel> &telefones);
// The company record of the support platform for the customer's scanner.
TEmpresaWithTelsViewModel EmpresaDoCliente(const TGerClienteWithTelsViewModel &cliente, int serial,
                                           const QString &uuid);
}  // namespace CadastroServidor
