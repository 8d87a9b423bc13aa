/*
 * Table tests for CategoryList's operations on term lists. Terms are separated by ';',
 * alternatives by '|', and a leading '-' negates a term. The lookups between kinds, codes, legacy
 * codes and region names are tested too. Each ExpectAnswers overload runs a table through a
 * function pointer of matching signature. ExpectMerges seeds the output string with each case's
 * starting value, so a table can show whether an operation overwrites or appends.
 */
#include "assetdb/CategoryList.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// Streaming a null char pointer into an ostream is undefined, so failure messages print "(null)"
// instead.
const char* Shown(const char* text) { return text != nullptr ? text : "(null)"; }

struct TextCase {
  const char* input;
  const char* expected;
};

// The two arguments in call order and the answer.
struct ArgsCase {
  const char* first;
  const char* second;
  bool expected;
};

// N is deduced from the array argument, so a table of any size can be passed without a count.
template <std::size_t N>
void ExpectAnswers(bool (*op)(const char*, const char*), const ArgsCase (&cases)[N]) {
  for (const ArgsCase& c : cases) {
    EXPECT_EQ(op(c.first, c.second), c.expected) << Shown(c.first) << " / " << Shown(c.second);
  }
}

template <std::size_t N>
void ExpectAnswers(const char* (*op)(const char*), const TextCase (&cases)[N]) {
  for (const TextCase& c : cases) EXPECT_STREQ(op(c.input), c.expected) << Shown(c.input);
}

struct LookupCase {
  const char* kind;
  const char* key;
  const char* expected;
};

template <std::size_t N>
void ExpectAnswers(const char* (*op)(const char*, const char*), const LookupCase (&cases)[N]) {
  for (const LookupCase& c : cases) {
    EXPECT_STREQ(op(c.kind, c.key), c.expected) << Shown(c.kind) << " / " << Shown(c.key);
  }
}

// A list operation with two inputs around the output list, which starts as
// `out`.
struct MergeCase {
  const char* first;
  const char* out;
  const char* second;
  const char* expected;
};

template <std::size_t N>
void ExpectMerges(void (*op)(const char*, Vak::AnsiString&, const char*), const MergeCase (&cases)[N]) {
  for (const MergeCase& c : cases) {
    // Seeding out with c.out lets cases such as "stale" show overwriting, and "BD" show appending.
    Vak::AnsiString out(c.out);
    op(c.first, out, c.second);
    EXPECT_STREQ(out, c.expected) << Shown(c.first) << " / " << Shown(c.second);
  }
}

// Traced: "Steam, Loco(UK)" gives "steam;loco;uk;". The ", " run becomes one ';', "(" another, and
// the closing ")" leaves a trailing ';'. A leading run such as "  \t\"" is dropped. out starts as
// "stale" to show it is overwritten, and a null input leaves it empty.
TEST(CategoryListTest, NormaliseLowerCasesAndFoldsSeparatorRuns) {
  const TextCase cases[] = {
      {"Steam, Loco(UK)", "steam;loco;uk;"},
      {"  \t\"Steam\"", "steam;"},
      {"one", "one"},
      {"A\r\nB'C'|D", "a;b;c;d"},
      {"x;Y", "x;y"},            // ';' is not a separator
      {"\xC9T\xC9", "\xC9t\xC9"},  // not UTF-8: A-Z only
      {"\xC3\x96L, Kessel\xC3\x9F", "\xC3\xB6l;kessel\xC3\x9F"},  // Öl: the code page's letters too
      {"", ""},
      {" ,() ", ""},
  };
  for (const TextCase& c : cases) {
    Vak::AnsiString out("stale");
    CategoryList::Normalise(c.input, out);
    EXPECT_STREQ(out, c.expected) << c.input;
  }
  Vak::AnsiString out("stale");
  CategoryList::Normalise(nullptr, out);
  EXPECT_STREQ(out, "");
}

// The text is normalised and joined with a ';' only when the list does not already end in one.
// Text that is null, or only separators, leaves the list unchanged.
TEST(CategoryListTest, AppendWordsContinuesAList) {
  struct Case {
    const char* list;
    const char* text;
    const char* expected;
  } const cases[] = {
      {"", "Steam, Loco(UK)", "steam;loco;uk;"},
      {"steam;loco;uk;", "Big Boy", "steam;loco;uk;big;boy"},
      {"steam", "Big Boy ", "steam;big;boy;"},
      {"steam", "  ", "steam"},
      {"steam", nullptr, "steam"},
  };
  for (const Case& c : cases) {
    Vak::AnsiString list(c.list);
    CategoryList::AppendWords(list, c.text);
    EXPECT_STREQ(list, c.expected) << c.list << " + " << Shown(c.text);
  }
}

// Only the term's first piece counts, ending at ';' or '|', and it must match a whole item of the
// list's first alternative. A leading '-' inverts the answer, so a null list lacks "LOC" but
// satisfies "-LOC". An empty term, or one starting with a separator, never matches.
TEST(CategoryListTest, HasItemComparesWholeItems) {
  const ArgsCase cases[] = {
      {"TR;TV;LOC", "LOC", true},
      {"TR;TV;LOC", "LO", false},
      {"TR;TV;LOC", "-LOC", false},
      {"TR;TV;LOC", "-DIES", true},
      {"TR;TV;LOC", "TR;XX", true},   // the term ends at ';'
      {"TR;TV;LOC", "TV|XX", true},   // ... and at '|'
      {"TR;TV;LOC", "loc", false},    // case matters
      {"TR;TV;LOC", "LOCO", false},
      {"TR|LOC", "LOC", false},       // only the list's first alternative counts
      {"TR;;LOC", "LOC", true},
      {"TR;TV;LOC", "", false},
      {"TR;TV;LOC", "|LOC", false},
      {"TR;TV;LOC", ";LOC", false},
      {"", "LOC", false},
      {nullptr, "LOC", false},
      {nullptr, "-LOC", true},
      {"TR", nullptr, false},
  };
  ExpectAnswers(CategoryList::HasItem, cases);
}

// Unlike HasItem, the whole second argument is compared with each item, so ';' and a leading '-'
// are part of the code looked up.
TEST(CategoryListTest, HasCodeTestsOneCodeLiterally) {
  const ArgsCase cases[] = {
      {"BD;IND;ACTV", "ACTV", true},
      {"TR;TV;LOCO", "LOC", false},
      {"TR;TV;LOCO", "-LOC", false},  // a code is never a negation
      {"-LOC;TR", "-LOC", true},
      {"TR;TV", "TR;TV", false},
      {"TR;TV", "", false},
      {nullptr, "SS", false},
      {"SS", nullptr, false},
  };
  ExpectAnswers(CategoryList::HasCode, cases);
}

// The first argument is the filter and the second the list. Traced: "SPLN|TK" against "TK;RLS"
// fails on its first alternative, which lacks SPLN, and passes on the second. Empty terms are
// skipped, so an empty filter or empty alternative always passes. A null list behaves as empty and
// satisfies only negations.
TEST(CategoryListTest, MatchNeedsEveryTermOfSomeAlternative) {
  const ArgsCase cases[] = {
      {"TX;ENV", "TX;NEV", false},
      {"TX;ENV", "TX;ENV;GRND", true},
      {"SPLN|TK", "TK;RLS", true},
      {"SPLN|TK", "RLS", false},
      {"TX;-ENV", "TX;NEV", true},
      {"TX;-ENV", "TX;ENV", false},
      {"TX;;;ENV", "ENV;TX", true},
      {"XX||YY", "TK", true},  // an empty alternative holds
      {"XX|", "TK", true},
      {"", "TK", true},
      {";;", "TK", true},
      {"TK", "", false},
      {"TK", nullptr, false},
      {"-TK", nullptr, true},
      {nullptr, "TK", true},
      {nullptr, nullptr, true},
  };
  ExpectAnswers(CategoryList::Match, cases);
}

// Each term only has to occur as a substring: "am;;bi" holds because "am" is in "steam" and "bi"
// in "big". An empty alternative passes, but unlike Match an empty or null filter fails, as does a
// null list.
TEST(CategoryListTest, MatchKeywordsFindsSubstrings) {
  const ArgsCase cases[] = {
      {"big;steam;locomotive", "steam;loco", true},
      {"big;steam;locomotive", "steam;diesel", false},
      {"big;steam;locomotive", "diesel|loco", true},
      {"big;steam", "Steam", false},  // case matters
      {"big;steam", "am;;bi", true},
      {"big;steam", "diesel|", true},
      {"big;steam", "", false},
      {"big;steam", nullptr, false},
      {nullptr, "steam", false},
  };
  ExpectAnswers(CategoryList::MatchKeywords, cases);
}

TEST(CategoryListTest, FirstAlternativeAndAppendTerm) {
  const TextCase firsts[] = {
      {"SPLN|TK", "SPLN"}, {"TX;ENV", "TX"}, {"LOC", "LOC"}, {"|TK", ""}, {"", ""}, {nullptr, ""},
  };
  // FirstAlternative overwrites out with the text before the first '|', which is empty when the
  // input starts with '|' or is null.
  for (const TextCase& c : firsts) {
    Vak::AnsiString out("stale");
    CategoryList::FirstAlternative(c.input, out);
    EXPECT_STREQ(out, c.expected) << Shown(c.input);
  }

  struct AppendCase {
    const char* list;
    const char* term;
    const char* expected;
  } const appends[] = {
      {"", "TR", "TR"},
      {"TR", "TV;LOC", "TR;TV"},
      {"TR", "TV|LOC", "TR;TV"},
      {"TR", ";TV", "TR"},
      {"TR", "|TV", "TR"},
      {"TR", "", "TR"},
      {"TR", nullptr, "TR"},
      {"TR;", "TV", "TR;;TV"},  // the list is taken as it is
  };
  // Only the term's first piece, up to ';' or '|', is appended, after a ';' unless the list is
  // empty. An empty piece adds nothing, and the list itself is not tidied.
  for (const AppendCase& c : appends) {
    Vak::AnsiString list(c.list);
    CategoryList::AppendTerm(list, c.term);
    EXPECT_STREQ(list, c.expected) << c.list << " + " << Shown(c.term);
  }
}

TEST(CategoryListTest, AppendTermCopesWithATermInsideTheList) {
  Vak::AnsiString list("TR;TV");
  // The term points at "TV" inside the list's own buffer; the expected "TR;TV;TV" shows it is read
  // intact although the list grows.
  CategoryList::AppendTerm(list, static_cast<const char*>(list) + 3);
  EXPECT_STREQ(list, "TR;TV;TV");
}

TEST(CategoryListTest, MergeAddsMissingTerms) {
  // Terms of the second list that are missing from the first are added once each, in order.
  // Traced: "TR;TV" with "TV;LOC;TR;DIES" gives "TR;TV;LOC;DIES", and empty terms and repeats such
  // as ";;LOC;;;LOC;" are dropped.
  const MergeCase cases[] = {
      // first = base, second = add; out is overwritten
      {"TR;TV", "stale", "TV;LOC;TR;DIES", "TR;TV;LOC;DIES"},
      {"TR;TV", "", ";;LOC;;;LOC;", "TR;TV;LOC"},
      {"", "", "TR;TV", "TR;TV"},
      {nullptr, "stale", "TR", "TR"},
      {"TR", "", nullptr, "TR"},
      {"TR", "", "", "TR"},
  };
  ExpectMerges(CategoryList::Merge, cases);
}

TEST(CategoryListTest, AppendNotInKeepsTermsOutsideTheExclusion) {
  // Traced: "TR;TV" minus "TV" leaves "TR", which is joined to the existing "BD" to give "BD;TR".
  // Empty source terms are skipped, and an out left empty gets no leading ';'.
  const MergeCase cases[] = {
      // first = source, second = exclude; out is appended to
      {"TR;TV;LOC;DIES", "", "TV;DIES", "TR;LOC"},
      {"TR;TV", "BD", "TV", "BD;TR"},
      {"TR;;TV;", "", nullptr, "TR;TV"},
      {"TR;TV", "BD", "TR;TV", "BD"},
      {nullptr, "BD", "TR", "BD"},
  };
  ExpectMerges(CategoryList::AppendNotIn, cases);
}

TEST(CategoryListTest, AddHashTagsTagsFirstAlternatives) {
  // Each add term's first alternative is tagged with '#' and added when the base lacks it. Traced:
  // "uk|gb;;de" yields "#uk;#de". A term with an empty first alternative, or one already present
  // such as "#uk", adds nothing.
  const MergeCase cases[] = {
      // first = base, second = add; out is overwritten
      {"steam", "stale", "uk;loco", "steam;#uk;#loco"},
      {"steam;#uk", "", "uk;uk", "steam;#uk"},
      {"", "", "uk|gb;;de", "#uk;#de"},
      {"steam", "", "|uk", "steam"},
      {"steam", "", nullptr, "steam"},
      {nullptr, "", "uk", "#uk"},
  };
  // AddHashTags takes out first. A captureless lambda converts to the function pointer
  // ExpectMerges requires and restores the MergeCase argument order.
  const auto addHashTags = [](const char* base, Vak::AnsiString& out, const char* add) {
    CategoryList::AddHashTags(out, base, add);
  };
  ExpectMerges(addHashTags, cases);
}

TEST(CategoryListTest, MergingIntoItsOwnInput) {
  Vak::AnsiString out("TR;TV");
  CategoryList::Merge(out, out, "LOC");
  EXPECT_STREQ(out, "TR;TV;LOC");
  CategoryList::Merge("BD", out, out);
  EXPECT_STREQ(out, "BD;TR;TV;LOC");
  // The source is read as it stood before appending: "BD;TR;TV;LOC" minus "TV" gives "BD;TR;LOC",
  // appended to the same string.
  CategoryList::AppendNotIn(out, out, "TV");
  EXPECT_STREQ(out, "BD;TR;TV;LOC;BD;TR;LOC");
  Vak::AnsiString tags("uk");
  // With base and add both "uk", "#uk" is not yet in the base, so it is added once.
  CategoryList::AddHashTags(tags, tags, tags);
  EXPECT_STREQ(tags, "uk;#uk");
}

TEST(CategoryListTest, CodesForKindTakesTheFirstFittingRow) {
  // Kind and qualifier words are lower-cased before lookup. When no row fits any qualifier word,
  // the kind's plain row still answers, as "nothing;here" and null show for "bridge". An unknown,
  // empty or null kind gives an empty string.
  const LookupCase cases[] = {
      {"bridge", "road;tunnels", "SPLN;TUN"},
      {"bridge", "road", "SPLN;BRG"},
      {"bridge", "rails;other", "TK"},
      {"bridge", "nothing;here", "SPLN;BRG"},
      {"bridge", nullptr, "SPLN;BRG"},
      {"traincar", "locomotive", "TR;TV;LOCO"},
      {"traincar", "Tender", "TR;TV;TEND"},  // the qualifier is lower-cased
      {"TrainCar", "", "TR;TV"},             // so is the kind
      {"fixedtrack", "road", "FIXD;SWT"},
      {"mospeedboard", nullptr, "TO;?WS"},
      {"tracksound", nullptr, "CMP;TSND;SD"},
      {"speedboard", nullptr, ""},
      {"", nullptr, ""},
      {nullptr, "road", ""},
  };
  ExpectAnswers(CategoryList::CodesForKind, cases);
}

TEST(CategoryListTest, KindForCodesTakesTheFirstRowWhoseCodesAllOccur) {
  // Codes may occur in any order and extra codes are allowed, so "SWT;FIXD;RLS" names fixedtrack.
  // A list matching no row, such as "BD;IND", gives "".
  const TextCase cases[] = {
      {"SWT;FIXD;RLS", "fixedtrack"},
      {"SPLN;TUN", "bridge"},
      {"TK;BRG", "bridge"},
      {"TR;TV;LOCO;DIES", "traincar"},
      {"TR;CMP;ESPC", "engine"},
      {"BD;IND;ACTV;FIXD", "industry"},
      {"BD;IND", ""},
      {"", ""},
      {nullptr, ""},
  };
  ExpectAnswers(CategoryList::KindForCodes, cases);
}

TEST(CategoryListTest, CodesForLegacyCodeIgnoresCase) {
  // The legacy code is compared without regard to case. An empty or null kind searches every row,
  // while a given kind limits the search, so "bridge" with "AC" gives "" although "AC" alone is
  // known. A null code gives "".
  const LookupCase cases[] = {
      // qualifier field is the legacy code
      {"traincar", "ac", "TR;TV;LOC;ELEC"},
      {"TRAINCAR", "AC", "TR;TV;LOC;ELEC"},
      {"scenery", "FT", "FL;SCEN"},
      {"", "FT", "FL;SCEN"},
      {nullptr, "oh", "PP"},
      {"bridge", "ZZ", ""},
      {"bridge", "AC", ""},
      {"", "AC", "TR;TV;LOC;ELEC"},  // no kind given: any row
      {"bridge", "TR", "TK;RLS"},
      {"traincar", nullptr, ""},
  };
  ExpectAnswers(CategoryList::CodesForLegacyCode, cases);
}

TEST(CategoryListTest, KindWordForCodesPrefersWeightThenOrder) {
  // Adding an unrelated code such as GRND does not change the answer. When no row applies,
  // including empty or null input, the answer is "misc".
  const TextCase cases[] = {
      {"BD;IND", "building"},
      {"TX;ENV", "textureenv"},
      {"TX;ENV;GRND", "textureenv"},
      {"TX;NEV", "texturenonenv"},
      {"TR;CMP;MESH", "mesh"},  // earlier row of equal weight
      {"TR;TV;LOCO", "train"},
      {"MS", "misc"},
      {"REGN", "misc"},
      {"", "misc"},
      {nullptr, "misc"},
  };
  ExpectAnswers(CategoryList::KindWordForCodes, cases);
}

TEST(CategoryListTest, RegionCodes) {
  struct Case {
    const char* code;
    bool expected;
  } const cases[] = {
      {"USA", true}, {"US", true}, {"us", false}, {"00", true}, {"ZW", true},
      {"QQ", false}, {"U", false}, {"", false},   {nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsRegionCode(c.code), c.expected) << Shown(c.code);
  }
}

TEST(CategoryListTest, RegionCodeForNameIgnoresCase) {
  // Names are matched whole but without regard to case. The short name "gb" maps to "UK" while
  // "GREAT BRITAIN" maps to "GB", and a spelling not in the table, such as "Azerbaijan", gives "".
  const TextCase cases[] = {
      {"germany", "DE"},   {"Britain", "UK"},        {"GREAT BRITAIN", "GB"}, {"gb", "UK"},
      {"generic", "00"},   {"third_party_usa", "US"}, {"Azerbaidjan", "AZ"},  {"Azerbaijan", ""},
      {"Cocos (Keeling) Is.", "CC"}, {"", ""},       {nullptr, ""},
  };
  ExpectAnswers(RegionCodeForName, cases);
}

} // namespace
