// One gumbo parse within a budget of memory and processor time that grows
// linearly with the document's size: a plain document needs a small part of
// either; one that needs more (deep nesting makes the tree builder's scope
// searches quadratic) is refused, never half parsed. Not here: reading the
// tree (HtmlTree.h).
#pragma once

#include <gumbo.h>

#include <memory>
#include <string>
#include <string_view>

struct TParseArena;

class TBudgetedParse {
 public:
  // Parses html; the tree lives as long as this object.
  explicit TBudgetedParse(std::string_view html);
  ~TBudgetedParse();
  TBudgetedParse(const TBudgetedParse&) = delete;
  TBudgetedParse& operator=(const TBudgetedParse&) = delete;

  // The parsed document, or null when it was refused.
  const GumboOutput* Output() const { return output_; }
  // Why it was refused ("refused: ..."), when Output() is null.
  const std::string& Refusal() const { return refusal_; }

 private:
  std::unique_ptr<TParseArena> arena_;
  const GumboOutput* output_ = nullptr;
  std::string refusal_;
};
