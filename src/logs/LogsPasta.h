#pragma once
#include <QByteArray>
#include <QString>

// The log workflow's working folder: which of its files are logs, and the writes the next run
// relies on, made durable.
namespace LogsPasta {
// A log (00000000.LOG, 00000003.NV4) or an index (LOG_SW.LOG, LOG_SW.NV4), optionally with the
// ".N" a copy moved aside gets when its name was taken.
bool NomeDeLog(const QString &nome);
// An archive of the log workflow (any serial) or what libzip leaves of one while it writes.
bool NomeDeArquivoCompactado(const QString &nome);
// Removes, directly in the folder, every file NomeDeArquivoCompactado names.
void RemoveArquivosDeCompactacao(const QString &pasta);
// Writes the file whole (a temporary file renamed over it, synced) and syncs its folder; raises
// ErroDiscoLocal on failure.
void GravaSincronizado(const QString &caminho, const QByteArray &conteudo);
// fsync of the folder itself, so a rename or a removal in it survives a power cut.
void SincronizaPasta(const QString &pasta);
// At most maximo bytes of the file (empty when it cannot be read); more than that raises.
QByteArray LeLimitado(const QString &caminho, qint64 maximo);
}  // namespace LogsPasta
