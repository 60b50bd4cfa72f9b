#include "HtmlImport.h"

#if TAGDATA_HAVE_GUMBO

#include <gumbo.h>

#include <cctype>
#include <map>
#include <string>

#include "uConsts.h"

namespace {

// Index in TagList of a gumbo tag, or -1.
int ListedTag(GumboTag tag) {
  const std::string_view name = gumbo_normalized_tagname(tag);
  if (name.empty()) return -1;
  for (int i = 0; i < TagListCount; ++i) {
    const std::string_view text(TagList[i]);
    if (text.substr(1, text.size() - 2) == name) return i;
  }
  return -1;
}

// Whether the tag text in the source (such as "<IMG src=x>" or "</p>") is
// named like the element; "<image>" becomes an img element but is no <img>.
bool SourceNamed(const GumboStringPiece& tag, std::string_view name) {
  std::string_view text(tag.data, tag.length);
  std::size_t at = text.size() > 1 && text[1] == '/' ? 2 : 1;
  std::size_t end = at;
  while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
  if (end - at != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != name[i]) return false;
  }
  return true;
}

struct TTagEvent {
  int Tag;
  bool Closing;
};

constexpr unsigned NotFromSourceStartTag = GUMBO_INSERTION_BY_PARSER | GUMBO_INSERTION_IMPLIED |
                                           GUMBO_INSERTION_CONVERTED_FROM_END_TAG |
                                           GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT |
                                           GUMBO_INSERTION_ADOPTION_AGENCY_CLONED;

// Collects the tags of the subtree by their offset in the source, so that
// each source tag gives one record at most and records come in source order.
void CollectTags(const GumboNode* node, std::map<unsigned, TTagEvent>& events) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return;
  const GumboElement& element = node->v.element;
  const int tag = ListedTag(element.tag);
  if (tag >= 0) {
    const std::string_view name = gumbo_normalized_tagname(element.tag);
    if (element.original_tag.length > 0 && (static_cast<unsigned>(node->parse_flags) & NotFromSourceStartTag) == 0 &&
        SourceNamed(element.original_tag, name)) {
      events.emplace(element.start_pos.offset, TTagEvent{tag, false});
    }
    // Also "</p>" with no open p, which the parser turns into an empty p.
    if (element.original_end_tag.length > 0 && SourceNamed(element.original_end_tag, name)) {
      events.emplace(element.end_pos.offset, TTagEvent{tag, true});
    }
  }
  for (unsigned i = 0; i < element.children.length; ++i) {
    CollectTags(static_cast<const GumboNode*>(element.children.data[i]), events);
  }
}

}  // namespace

bool HtmlImportAvailable() { return true; }

std::string HtmlToRecords(std::string_view html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::map<unsigned, TTagEvent> events;
  CollectTags(output->root, events);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  std::string records;
  for (const auto& [offset, event] : events) {
    records.append(event.Closing ? "</" : "<");
    records.append(TagList[event.Tag] + 1);
    records.append("\r\n");
  }
  return records;
}

#else

bool HtmlImportAvailable() { return false; }

std::string HtmlToRecords(std::string_view) { return {}; }

#endif
