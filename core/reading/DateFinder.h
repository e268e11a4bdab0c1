// DateFinder: picks the issue date of one document among all the dates
// written in it, classifying each date by the words before it on its line
// (or on the line above when its own line says too little).
//
// The first issue date wins with full confidence; failing that the first
// neutral date, with less; dates beside other-date or due-date words only as a
// last resort.
//
// Thread contract: a finder is a read-only view of one line model and may be
// used from any thread; the word patterns are compiled once and shared.
#pragma once

#include <unicode/unistr.h>

#include "core/model/DocumentDate.h"
#include "core/model/ExtractedField.h"
#include "core/reading/ParsedLines.h"

namespace tavelo {

class DateFinder {
 public:
  // The class of a date by its context.
  enum class Kind { issue, neutral, other, due };

  // REQUIRES: `doc` outlives the finder.
  explicit DateFinder(const ParsedLines& doc) : m_doc(doc) {}

  // The issue date with its confidence and origin; the empty field when the
  // text holds no date.
  ExtractedField<DocumentDate> findDate() const;

  // Classifies a date from the folded text before it on its line (already
  // trimmed and cut to 60 characters) and the folded line above it (empty
  // when that line has dates of its own).
  static Kind dateKind(const icu::UnicodeString& before, const icu::UnicodeString& previousLine);

 private:
  const ParsedLines& m_doc;
};

}  // namespace tavelo
