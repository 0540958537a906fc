// Log upload benchmark: what reading an archive back from the FTP server costs. Archives of the
// sizes a log run makes (64 KiB, 1 MiB, 8 MiB of incompressible bytes, as a packed archive is)
// are uploaded to a real pyftpdlib server on loopback, side by side in one run: once proven by
// the server's size alone (TFTP::UploadFile) and once read back and compared byte for byte
// (TFTP::UploadFileComprovado). Rounds alternate which of the two goes first; each upload has a
// fresh name and is deleted afterwards (not timed). The medians are reported with their ratio.
//
// usage: log_upload_bench [--ftp-server PATH] [--rounds N]
//   PATH is the test suite's ftp_server.py (default: the source tree's); N scales the rounds
//   (default 1: 40, 20 and 8 rounds for the three sizes).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchPeers.h"
#include "base/Ftp.h"

namespace {
const QString kPasta = QStringLiteral("/www/vtide_logs/");
const QString kUsuario = QStringLiteral("benchlogs");
const QString kSenha = QStringLiteral("bench2024");

struct Tamanho {
  const char *nome;
  qint64 bytes;
  int rodadas;
};
const std::vector<Tamanho> kTamanhos{
    {"64 KiB", 64 * 1024, 40}, {"1 MiB", 1024 * 1024, 20}, {"8 MiB", 8 * 1024 * 1024, 8}};

struct FtpServer {
  QProcess proc;
  quint16 porta = 0;
  bool start(const QString &script, const QString &raiz) {
    proc.setProgram(QStringLiteral("/usr/bin/python3"));
    proc.setArguments({script, "--root", raiz, "--user", kUsuario, "--password", kSenha});
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc.start();
    if (!proc.waitForStarted(5000)) return false;
    const QString linha = bench::waitLine(proc, QStringLiteral("listening "), 10000);
    porta = quint16(linha.section(':', -1).toUInt());
    return porta != 0;
  }
  ~FtpServer() {
    if (proc.state() == QProcess::NotRunning) return;
    proc.closeWriteChannel();  // end of stdin stops it
    if (!proc.waitForFinished(3000)) {
      proc.kill();
      proc.waitForFinished(3000);
    }
  }
};

double mediana(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

int fail(const char *what) {
  std::fprintf(stderr, "log_upload_bench: %s\n", what);
  return 1;
}
}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QString script = QStringLiteral(VENTRA_SOURCE_DIR "/tests/support/ftp_server.py");
  double escala = 1.0;
  for (int i = 1; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a == "--ftp-server" && i + 1 < argc)
      script = QString::fromLocal8Bit(argv[++i]);
    else if (a == "--rounds" && i + 1 < argc)
      escala = std::max(0.1, QString::fromLocal8Bit(argv[++i]).toDouble());
  }
  if (!QFileInfo::exists(script)) return fail("ftp_server.py not found (use --ftp-server PATH)");
  QTemporaryDir tmp;
  const QString raiz = tmp.filePath("root");
  const QString local = tmp.filePath("local") + "/";
  QDir().mkpath(raiz);
  QDir().mkpath(local);
  FtpServer servidor;
  if (!servidor.start(script, raiz)) return fail("the FTP server did not start (python3-pyftpdlib?)");
  if (!TFTP::Conecta(QStringLiteral("127.0.0.1"), kUsuario, kSenha, servidor.porta))
    return fail("cannot log in to the FTP server");

  std::printf("upload to pyftpdlib on loopback, median of the rounds; proofs side by side\n");
  std::printf("%-8s %7s %14s %14s %9s %12s\n", "archive", "rounds", "size only ms", "read-back ms", "ratio",
              "extra ms");
  int numero = 0;
  for (const Tamanho &t : kTamanhos) {
    // random bytes: a packed archive does not compress further
    QByteArray dados(t.bytes, Qt::Uninitialized);
    QRandomGenerator gerador(uint32_t(t.bytes));
    gerador.fillRange(reinterpret_cast<quint32 *>(dados.data()), dados.size() / qsizetype(sizeof(quint32)));
    const int rodadas = std::max(2, int(t.rodadas * escala));
    std::vector<double> soTamanho, leitura;
    for (int r = 0; r < rodadas; ++r) {
      for (int k = 0; k < 2; ++k) {
        const bool comLeitura = (r + k) % 2 == 1;  // the order alternates from round to round
        const QString nome = QStringLiteral("512345_%1.zip").arg(++numero, 12, 10, QLatin1Char('0'));
        QFile f(local + nome);
        if (!f.open(QIODevice::WriteOnly) || f.write(dados) != dados.size()) return fail("cannot write the archive");
        f.close();
        QElapsedTimer tempo;
        tempo.start();
        const bool ok = comLeitura ? TFTP::UploadFileComprovado(kPasta, local + nome) == TFTP::TProva::Conteudo
                                   : TFTP::UploadFile(kPasta, local + nome);
        const double ms = double(tempo.nsecsElapsed()) / 1e6;
        if (!ok) {
          std::fprintf(stderr, "log_upload_bench: upload of %s failed: %s\n", qPrintable(nome),
                       qPrintable(TFTP::UltimoErro()));
          return 1;
        }
        (comLeitura ? leitura : soTamanho).push_back(ms);
        TFTP::ApagaRemoto(kPasta, nome);
        QFile::remove(local + nome);
      }
    }
    const double a = mediana(soTamanho), b = mediana(leitura);
    std::printf("%-8s %7d %14.2f %14.2f %9.2f %12.2f\n", t.nome, rodadas, a, b, a > 0 ? b / a : 0.0, b - a);
  }
  TFTP::Desconecta();
  return 0;
}
