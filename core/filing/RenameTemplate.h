// RenameTemplate: the user's file-name pattern, parsed, and the renderer that
// turns a document's values into a clean file name of at most 200 bytes.
//
// Pattern language: "{date}" (format yyyy-MM-dd), "{date:FORMAT}" (the runs
// yyyy, yy, MM, dd and any character that is not a letter), "{vendor}",
// "{amount}", "{currency}", "{number}" and "{ext}" (required, anywhere);
// everything else is literal text.
//
// The rendered name is NOT guaranteed to be a single path component: a "/"
// written in the pattern's literal text or in a date format stays in it. The
// filer refuses such names; callers never join a rendered name with a path.
//
// Thread contract: plain values and pure functions (no disk, no locale, no
// clock); safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model/DocumentDate.h"
#include "core/platform/Decimal.h"
#include "core/platform/Result.h"

namespace tavelo {

// The values a file name is made from.
struct RenameFields {
  std::optional<DocumentDate> date;
  std::optional<std::string> vendor;
  std::optional<Decimal> amount;
  std::optional<std::string> currency;
  std::optional<std::string> invoiceNumber;

  friend bool operator==(const RenameFields&, const RenameFields&) = default;
};

struct RenameTemplateError {
  enum class Kind { unknownToken, unbalancedBraces, missingExtensionToken, emptyPattern };

  Kind kind;
  std::string name;  // unknownToken: everything between the braces; empty otherwise

  friend bool operator==(const RenameTemplateError&, const RenameTemplateError&) = default;
};

class RenameTemplate {
 public:
  struct Token {
    enum class Kind { date, vendor, amount, currency, number, ext };
    Kind kind;
    std::string format;  // date only: the date format; empty for the others

    friend bool operator==(const Token&, const Token&) = default;
  };
  struct Literal {
    std::string text;
    friend bool operator==(const Literal&, const Literal&) = default;
  };
  using Segment = std::variant<Literal, Token>;

  static constexpr std::string_view defaultPattern = "{date:yyyy-MM}_{vendor}_{amount}.{ext}";

  // Parses a pattern; reports the first error met (empty pattern, brace
  // counts, placeholders in order, then the missing "{ext}").
  static Result<RenameTemplate, RenameTemplateError> parsePattern(std::string_view pattern);

  // The file name for `fields` with the file's `extension`. Never empty and
  // never longer than 200 bytes of UTF-8 unless the extension alone is.
  static std::string renderFileName(const RenameFields& fields, std::string_view extension,
                                    const RenameTemplate& renameTemplate);

  const std::string& pattern() const { return m_pattern; }
  const std::vector<Segment>& segments() const { return m_segments; }

  friend bool operator==(const RenameTemplate&, const RenameTemplate&) = default;

 private:
  RenameTemplate(std::string pattern, std::vector<Segment> segments)
      : m_pattern(std::move(pattern)), m_segments(std::move(segments)) {}

  std::string m_pattern;
  std::vector<Segment> m_segments;
};

inline constexpr std::size_t kMaxFileNameBytes = 200;

}  // namespace tavelo

template <>
struct std::hash<tavelo::RenameFields> {
  std::size_t operator()(const tavelo::RenameFields& f) const noexcept;
};

template <>
struct std::hash<tavelo::RenameTemplate> {
  std::size_t operator()(const tavelo::RenameTemplate& t) const noexcept;
};
