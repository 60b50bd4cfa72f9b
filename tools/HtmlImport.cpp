// The HTML import: documents read and converted by the ordered pool, each
// parsed within its budget and its tree read back into records. Without
// gumbo (not found at configure time, or a target that has none) the
// importer reports that it is missing.
#include "HtmlImport.h"

#include "HtmlEncoding.h"
#include "InputFile.h"
#include "OrderedPool.h"

#if TAGDATA_HAVE_GUMBO
#include "HtmlParse.h"
#include "HtmlTree.h"
#include "RecordFormat.h"
#endif

void ImportHtmlDocuments(
    const std::vector<std::filesystem::path>& documents, unsigned threads,
    const std::function<void(std::size_t index, THtmlRecords&& result)>& take) {
  RunInOrder<THtmlRecords>(
      documents.size(), threads,
      [&](std::size_t index) {
        thread_local std::string text;  // one buffer per worker, reused
        THtmlRecords result{{}, ReadWholeFile(documents[index], text)};
        if (result.Problem.empty()) result = HtmlToRecords(text);
        return result;
      },
      take, [](const THtmlRecords& result) { return result.Records.size(); });
}

#if TAGDATA_HAVE_GUMBO

bool HtmlImportAvailable() { return true; }

THtmlRecords HtmlToRecords(std::string_view bytes) {
  thread_local std::string decoded;  // one buffer per thread, reused
  const TDecodedHtml html = DecodeHtml(bytes, decoded);
  if (!html.Problem.empty()) return {{}, html.Problem};
  const TBudgetedParse parse(html.Text);
  if (parse.Output() == nullptr) return {{}, parse.Refusal()};
  THtmlRecords result;
  for (const TTagEvent& event : CollectTags(parse.Output()->root))
    AppendRecord(result.Records, event.Tag, event.Closing);
  return result;
}

#else

bool HtmlImportAvailable() { return false; }

THtmlRecords HtmlToRecords(std::string_view) {
  return {{}, "built without the gumbo HTML5 parser"};
}

#endif
