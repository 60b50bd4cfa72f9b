// The tag set and its key tables.
#include "uConsts.h"

#include <algorithm>
#include <cstring>

#include "Errors.h"
#include "Format.h"

const char* const TagList[TagListCount] = {TB_FACT_TAG_TEXTS};

uint16_t TagKeys[TagListCount];
int32_t AdvanceTable[KeySpace];

uint16_t KeyOfTagText(const char* tagText) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(tagText);
  // For "<p>" the bytes 0x70 and 0x3E give 0x3E70. The text needs at least two characters, so that
  // index 2 is at worst its terminator.
  return static_cast<uint16_t>(bytes[1] | (bytes[2] << 8));
}

uint16_t TagKey(int index) { return KeyOfTagText(TagList[index]); }

void BuildKeyTables(const char* const* tagTexts, int count, uint16_t* keys, int32_t* advances) {
  std::fill(advances, advances + KeySpace, 0);
  for (int i = 0; i < count; ++i) {
    const uint16_t key = KeyOfTagText(tagTexts[i]);
    keys[i] = key;
    // Stored advances are at least 2, so a nonzero entry means an earlier tag has this key, as
    // "<strong>" and "<strike>" would share "st".
    if (advances[key] != 0) {
      plat::RaiseError(plat::ErrorKind::General, plat::Format("Duplicita v tagu %s", tagTexts[i]));
    }
    // "<p>" gives 3 + 2 = 5.
    advances[key] = static_cast<int32_t>(std::strlen(tagTexts[i]) + 2);
  }
}

void BuildTagTables() { BuildKeyTables(TagList, TagListCount, TagKeys, AdvanceTable); }
