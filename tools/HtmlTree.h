// Reading a gumbo tree back into the source's tags: each start tag of one
// of the 20 names that the parser turned into an element, and each end tag
// that closed one, in source order. Elements the parser inferred, tags its
// tree builder ignored and tags named otherwise in the source ("<image>"
// makes an img element) give nothing. Not here: the parse (HtmlParse.h).
#pragma once

#include <gumbo.h>

#include <vector>

struct TTagEvent {
  unsigned Offset;  // of the tag in the source
  int Tag;          // index in TagList
  bool Closing;
};

// The tags of the tree, each source tag once, in source order.
std::vector<TTagEvent> CollectTags(const GumboNode* root);
