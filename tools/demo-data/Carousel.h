#pragma once
#include <QString>
#include <cstdint>

// Writes filesDir/mkt/: "mkt.json" (both groups) and the pictures it names.
int BuildCarousel(const QString &filesDir, uint32_t seed);
