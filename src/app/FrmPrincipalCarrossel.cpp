// The advertising carousel: its startup step, the picture shown and the arrows.
#include <QFileInfo>
#include <QUrl>

#include "app/Carrossel.h"
#include "app/FrmPrincipal.h"
#include "app/FrmPrincipalInterno.h"
#include "base/BuildConfig.h"
#include "base/Erros.h"
#include "server/PortalDLL.h"

using namespace FrmPrincipalInterno;
using S = TTimerControlPrincipalEnum;

// Startup step 10. Whether or not the carousel loads, it ends by scheduling cpLiberaBotoes,
// because any exception is caught and only traced.
void TfrmPrincipal::CarregaCarrossel() {
  EscreveTrace(QStringLiteral("10 - CarregaCarrossel"));
  try {
    auto &car = TClass_Carrossel::GetInstance();
    const int tipo = int(Ventra().TipoEquipamentoEnum());
    if (!car.ListaImgs().empty()) {
      // A list already in memory is not downloaded again. It is reloaded from the local folder
      // only when the connected equipment type differs from the one it was built for.
      if (car.CodEquip() != tipo) car.CarregaListaImg(tipo);
    } else {
      // An injected downloader takes precedence; otherwise the default download from UpdateIo is
      // used.
      const auto baixa = downloader_ ? downloader_ : UpdateIo::DefaultDownload();
      const QString erroDownload =
          baixa(TClass_Carrossel::PastaServidor(), TClass_Carrossel::PastaLocal(), QStringLiteral("mkt.json"));
      // A failed download of mkt.json is only traced, and the list is still loaded.
      if (!erroDownload.isEmpty()) EscreveTrace(erroDownload);
      car.CarregaListaImg(tipo);
    }
    // The rotation timer starts only when at least one picture exists, beginning at index 1.
    if (!car.ListaImgs().empty()) {
      CarregaImagem(1);
      tmrCarrossel.start();
    }
  } catch (const std::exception &e) {
    EscreveTrace(QStringLiteral("Falha ao carregar carrossel. Ex: ") + TextoDetalhado(e));
  }
  ScheduleStep(S::cpLiberaBotoes);
}

void TfrmPrincipal::CarregaImagem(int index, bool /*forward*/) {
  try {
    auto &car = TClass_Carrossel::GetInstance();
    const int qtd = int(car.ListaImgs().size());
    if (qtd == 0) return;
    // Indices are 1-based and wrap at both ends. With 3 pictures, index 4 becomes 1 and index 0
    // becomes 3.
    if (index > qtd) index = 1;
    if (index <= 0) index = qtd;
    carrosselIndex_ = index;
    const auto it = car.ListaImgs().find(index);
    // An index in range but absent from the map leaves the picture unchanged, though the arrows
    // are still shown and the screen is redrawn.
    if (it != car.ListaImgs().end()) {
      car.DownloadImagem(index);
      const QFileInfo fi(it->second.FFileName);
      // A missing or empty file clears the picture rather than showing a broken one.
      tela_.imgPropaganda = (fi.exists() && fi.size() > 0) ? fi.absoluteFilePath() : QString();
      // A positive per-picture time replaces the timer interval. Zero or less keeps the interval
      // of the previous picture.
      if (it->second.FTempo > 0) tmrCarrossel.setInterval(it->second.FTempo);
    }
    tela_.SetasVisiveis = true;
    Render();
  } catch (const std::exception &e) {
    EscreveTrace(QStringLiteral("CarregaImagem. Ex: ") + TextoDetalhado(e));
  }
}

void TfrmPrincipal::imgNextClick() {
  Protegido("imgNextClick", [&] {
    // Stopping and starting again restarts the countdown, so a picture chosen with an arrow gets
    // its full interval.
    tmrCarrossel.stop();
    CarregaImagem(carrosselIndex_ + 1);
    tmrCarrossel.start();
  });
}

void TfrmPrincipal::imgBackClick() {
  Protegido("imgBackClick", [&] {
    tmrCarrossel.stop();
    CarregaImagem(carrosselIndex_ - 1);
    tmrCarrossel.start();
  });
}

void TfrmPrincipal::imgPropagandaClick() {
  Protegido("imgPropagandaClick", [&] {
    auto &car = TClass_Carrossel::GetInstance();
    // carrosselIndex_ is the picture last shown. When it is not in the map, the click opens the
    // configured home page instead.
    const auto it = car.ListaImgs().find(carrosselIndex_);
    if (it != car.ListaImgs().end()) {
      view_->OpenUrl(it->second.FUrl);
      ClickPropaganda(QFileInfo(it->second.FFileName).fileName());
    } else {
      view_->OpenUrl(BuildConfig::value("HOME_PAGE"));
    }
  });
}

// The picture's name is one path segment of the report's address: escaped, so that a blank, '#'
// or '?' in it arrives as part of the name.
void TfrmPrincipal::ClickPropaganda(const QString &imagem) {
  TClass_PortalDLL::GetInstance().GravaLogPropaganda(QString::number(Ventra().NrSerieReduzido()),
                                                     QStringLiteral("VentraIDE"),
                                                     QString::fromLatin1(QUrl::toPercentEncoding(imagem)));
}
