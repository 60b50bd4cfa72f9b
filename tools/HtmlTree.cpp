// The tree walk. It keeps its own stack: the input sets the depth of the
// tree.
#include "HtmlTree.h"

#include <algorithm>
#include <cctype>
#include <string_view>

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

constexpr unsigned NotFromSourceStartTag =
    GUMBO_INSERTION_BY_PARSER | GUMBO_INSERTION_IMPLIED | GUMBO_INSERTION_CONVERTED_FROM_END_TAG |
    GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT | GUMBO_INSERTION_ADOPTION_AGENCY_CLONED;

void AddElementTags(const GumboNode& node, std::vector<TTagEvent>& events) {
  const GumboElement& element = node.v.element;
  const int tag = ListedTag(element.tag);
  if (tag < 0) return;
  const std::string_view name = gumbo_normalized_tagname(element.tag);
  if (element.original_tag.length > 0 &&
      (static_cast<unsigned>(node.parse_flags) & NotFromSourceStartTag) == 0 &&
      SourceNamed(element.original_tag, name)) {
    events.push_back({element.start_pos.offset, tag, false});
  }
  // Also "</p>" with no open p, which the parser turns into an empty p.
  if (element.original_end_tag.length > 0 && SourceNamed(element.original_end_tag, name)) {
    events.push_back({element.end_pos.offset, tag, true});
  }
}

}  // namespace

std::vector<TTagEvent> CollectTags(const GumboNode* root) {
  std::vector<TTagEvent> events;
  std::vector<const GumboNode*> pending{root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    AddElementTags(*node, events);
    const GumboVector& children = node->v.element.children;
    for (unsigned i = children.length; i-- > 0;)
      pending.push_back(static_cast<const GumboNode*>(children.data[i]));
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const TTagEvent& a, const TTagEvent& b) { return a.Offset < b.Offset; });
  events.erase(
      std::unique(events.begin(), events.end(),
                  [](const TTagEvent& a, const TTagEvent& b) { return a.Offset == b.Offset; }),
      events.end());
  return events;
}
