// "conf_local.jsn" as found beside the program: loaded (a broken file is replaced by a new one),
// read through every typed reader, saved and loaded again without losing a key.
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "base/ConfLocal.h"
#include "base/VentraError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString home = fuzz::home();
  const QString file = home + TClassConfLocal::kFileName;
  if (!fuzz::writeFile(file, data, size)) return 0;
  try {
    TClassConfLocal conf(home);
    TClass_JsonIni *store = conf.Store();
    if (!store) std::abort();  // the constructor promises a store, new or loaded
    struct Entry {
      QString cat, key, value;
    };
    std::vector<Entry> entries;
    for (int c = 0; c < store->Count(); ++c) {
      const TClass_Categoria &cat = (*store)[c];
      for (int k = 0; k < cat.FChaves.Count(); ++k) {
        const QString key = cat.FChaves[k].FIdentificador;
        entries.push_back({cat.FIdentificador, key, conf.ConfLocal_ReadString(cat.FIdentificador, key, "")});
        (void)conf.ConfLocal_ReadBoolean(cat.FIdentificador, key, false);
        (void)conf.ConfLocal_ReadUInt64(cat.FIdentificador, key, 0);
        try {
          (void)conf.ConfLocal_ReadInteger(cat.FIdentificador, key, 0);
        } catch (const VentraError &) {
          // not an integer: the documented error
        }
      }
    }
    conf.ConfLocal_AddString("ATUALIZACAO", "INDEX", "3");
    conf.SaveConfFile();
    TClassConfLocal again(home);
    if (again.ConfLocal_ReadString("ATUALIZACAO", "INDEX", "") != "3") std::abort();
    for (const Entry &e : entries) {
      if (e.cat.toUpper() == "ATUALIZACAO" && e.key.toUpper() == "INDEX") continue;
      // every key read before the save reads the same after it
      if (again.ConfLocal_ReadString(e.cat, e.key, "") != conf.ConfLocal_ReadString(e.cat, e.key, "")) std::abort();
    }
  } catch (const VentraError &) {
    // a read or write error of the file itself
  }
  return 0;
}
