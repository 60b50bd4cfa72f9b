/*
 * Holds a table of hand-written inputs with the counts expected for them. MakeSeedCases builds the
 * inputs with Record and the expectations with Counts, and SeedCases keeps the one table that all
 * callers share.
 */
#include "SeedCases.h"

#include "Records.h"

static std::vector<TSeedCase> MakeSeedCases() {
  // A std::string, because two literals cannot be joined with +.
  const std::string crlf = "\r\n";
  // Near the end of a range a tag counts when at least five bytes are left from its "<", line end
  // or not: "<div>" alone counts, "<em>" alone is four bytes and does not. Empty braces mean all
  // counts are zero.
  return {
      {"empty range", "", {}},
      {"fewer than five bytes", "<a>\r", {}},
      {"four-byte tag alone", "<em>", {}},
      {"<a> with CR LF", "<a>" + crlf, Counts({{"<a>", 1}})},
      {"<body> without line end", "<body>", Counts({{"<body>", 1}})},
      {"<div> without line end", "<div>", Counts({{"<div>", 1}})},
      {"two <body>, last without end", "<body>" + crlf + "<body>", Counts({{"<body>", 2}})},
      {"<em> last without end", Record("<p>") + "<em>", Counts({{"<p>", 1}})},
      {"closing records are skipped",
       Record("<body>") + Record("<p>") + Record("<p>", true) + Record("<a>") +
           Record("<body>", true),
       Counts({{"<body>", 1}, {"<p>", 1}, {"<a>", 1}})},
      {"only closing records", Record("<strong>", true) + Record("<pre>", true), {}},
      {"trailing bytes are not examined",
       Record("<h1>", false, std::string_view("\0\xff", 2)) + Record("<h2>", false, "//") +
           Record("<h3>", false, ">>") + Record("<h4>", false, "p>"),
       Counts({{"<h1>", 1}, {"<h2>", 1}, {"<h3>", 1}, {"<h4>", 1}})},
      {"similar keys",
       Record("<p>") + Record("<pre>") + Record("<td>") + Record("<tr>") + Record("<table>"),
       Counts({{"<p>", 1}, {"<pre>", 1}, {"<td>", 1}, {"<tr>", 1}, {"<table>", 1}})},
      // Not well-formed: the walk must still end, and the next listed tag
      // name it meets is counted again.
      {"unlisted opening tag", "<xyz>\r\n" + Record("<body>"), Counts({{"<body>", 1}}), false},
      {"unlisted closing tag", "</xyz>\r\n" + Record("<li>"), Counts({{"<li>", 1}}), false},
      {"no records at all", std::string(40, 'z'), {}, false},
      {"only slashes", std::string(40, '/'), {}, false},
      {"only brackets", std::string(40, '<'), {}, false},
  };
}

const std::vector<TSeedCase>& SeedCases() {
  // Built on the first call; the reference stays valid until the program exits.
  static const std::vector<TSeedCase> cases = MakeSeedCases();
  return cases;
}
