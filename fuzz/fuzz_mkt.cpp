// "mkt.json", the advertising list, for both groups of models; a picture's name never leads
// outside the picture folder.
#include <cstdlib>

#include "FuzzSupport.h"
#include "app/Carrossel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString home = fuzz::home();
  const QString img = home + QStringLiteral("img/");
  QDir().mkpath(img);
  for (int tipo : {3, 10}) {
    if (!fuzz::writeFile(img + QStringLiteral("mkt.json"), data, size)) return 0;
    TClass_Carrossel &c = TClass_Carrossel::GetInstance();
    c.CarregaListaImg(tipo);
    for (const auto &[id, e] : c.ListaImgs()) {
      if (!e.FFileName.startsWith(img) || e.FFileName.mid(img.size()).contains(QLatin1Char('/'))) std::abort();
      (void)id;
    }
    TClass_Carrossel::FreeInstance();
  }
  return 0;
}
