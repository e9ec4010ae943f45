/*
 * Holds one pending note in a file-level string that taking it also empties.
 */
#include "msgbase/area_notes.h"

namespace qv {

namespace {

ShortString g_mended;

}  // namespace

void note_area_mended(const ShortString& what) { g_mended = what; }

ShortString take_area_mended() {
  ShortString what = g_mended;
  g_mended.clear();
  return what;
}

}  // namespace qv
