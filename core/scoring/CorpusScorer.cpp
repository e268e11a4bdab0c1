/*
 * Scores the document reader against a folder of sample documents whose correct fields are known.
 * CorpusManifest::load reads the folder's JSON manifest, and decode turns each entry into a
 * CorpusExpectation. CorpusScorer::run then extracts each listed file's text, parses it, passes
 * the result through ExtractionMerger::confirm and wraps it in a DocumentScore, whose constructor
 * sets one flag per field. A file that leaves the folder or fails extraction still gets a score,
 * built from an empty result and an error text, so it stays in the rates' denominators.
 * CorpusReport turns the flags into rates and, through the threshold, into auto-filed counts, and
 * render prints them in French.
 */
#include "core/scoring/CorpusScorer.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/platform/Text.h"
#include "core/reading/ExtractionMerger.h"
#include "core/reading/VendorName.h"

namespace tavelo {
namespace {

// Stands in the verbose report for a value that was not read or not expected.
constexpr const char* kMissing = "\u2014";  // —

// A manifest file name must stay inside the corpus folder: relative, and
// never climbing with "..".
bool staysInside(const std::string& file) {
  const std::filesystem::path p(file);
  // Rejects "/x", and also paths with a root name such as a drive letter.
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
  // Any ".." component refuses the name, even one that would end up inside, such as "a/../b".
  for (const auto& part : p)
    if (part == "..") return false;
  return true;
}

// The shortest text that reads back as the same double, with a decimal point:
// 1.0, 0.6, 0.5499999999999999.
std::string shortestDouble(double value) {
  char buffer[64];
  // to_chars with no format gives the shortest text that reads back to the same double.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string s(buffer, ec == std::errc() ? end : buffer);
  // 1.0 prints as "1" and becomes "1.0"; "1e+20", "nan" and "inf" already hold one of these
  // characters and are left as they are.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string percent(double rate) {
  char buffer[32];
  // Width 5 with one decimal: 0.6 gives " 60.0 %", and 1.0 gives "100.0 %".
  std::snprintf(buffer, sizeof buffer, "%5.1f %%", rate * 100);
  return buffer;
}

std::string joined(const std::vector<std::string>& names, const char* separator) {
  std::string out;
  // The separator goes only between names: {"a","b"} with "|" gives "a|b", and an empty list gives
  // "".
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? separator : "") + names[i];
  return out;
}

// One field line of the verbose report: label, ✓ or ✗, value, confidence, expectation.
std::string line(const char* label, bool ok, const std::string& value, double confidence, const std::string& expected) {
  return std::string(label) + (ok ? "\u2713" : "\u2717") + " " + value + " (" + shortestDouble(confidence) +
         ") attendu " + expected + "\n";
}

// Optional keys may be absent or null; a present value must be a string.
bool readOptionalString(const nlohmann::json& json, const char* key, std::optional<std::string>& out,
                        std::string& error) {
  auto it = json.find(key);
  // Absent and null both succeed and leave `out` untouched.
  if (it == json.end() || it->is_null()) return true;
  if (!it->is_string()) {
    error = std::string("\"") + key + "\" is not a string";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

// The member pointer lets one counter serve all four rates; 3 true flags out of 4 documents give
// 0.75.
double rate(const std::vector<DocumentScore>& scores, bool DocumentScore::*flag) {
  if (scores.empty()) return 0;
  std::size_t n = 0;
  for (const auto& s : scores) n += (s.*flag) ? 1 : 0;
  return static_cast<double>(n) / static_cast<double>(scores.size());
}

}  // namespace

std::string CorpusError::description() const {
  switch (kind) {
    case Kind::unreadable: return "unreadable(" + location.string() + ": " + detail + ")";
    case Kind::invalid: return "invalid(\"" + detail + "\")";
    case Kind::fileOutsideCorpus: return "fileOutsideCorpus(\"" + detail + "\")";
  }
  // Reached only when `kind` holds a value outside its enumerators.
  return "unreadable";
}

// Examples: "59,90" stops at the comma and gives "59"; "12." drops its dot and gives "12"; "1e"
// keeps only "1"; "+.5" gives ".5".
std::optional<Decimal> leadingDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  const std::size_t start = i;
  auto digits = [&] {
    std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  // A sign is consumed but not counted, so "-" alone or "+x" gives nothing.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t count = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    count += digits();
  }
  if (count == 0) return std::nullopt;
  // `end` marks the last accepted character, so a dangling "e" or "e+" is left out even though `i`
  // moved past it.
  std::size_t end = i;
  // An exponent counts only when digits follow it.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() > 0) end = i;
  }
  std::string number(text.substr(start, end - start));
  if (!number.empty() && number[0] == '+') number.erase(0, 1);
  if (!number.empty() && number.back() == '.') number.pop_back();
  return Decimal::parse(number);
}

Result<CorpusExpectation, std::string> CorpusExpectation::fromJson(const nlohmann::json& json) {
  // The checks run in order and the first failure is returned; an empty "vendor" array is accepted
  // and means no vendor is expected.
  if (!json.is_object()) return fail(std::string("not an object"));
  CorpusExpectation e;
  auto file = json.find("file");
  if (file == json.end()) return fail(std::string("\"file\" missing"));
  if (!file->is_string()) return fail(std::string("\"file\" is not a string"));
  e.file = file->get<std::string>();

  auto vendor = json.find("vendor");
  if (vendor == json.end()) return fail(std::string("\"vendor\" missing"));
  if (!vendor->is_array()) return fail(std::string("\"vendor\" is not an array"));
  for (const auto& name : *vendor) {
    if (!name.is_string()) return fail(std::string("\"vendor\" holds something other than a string"));
    e.vendor.push_back(name.get<std::string>());
  }

  std::string error;
  // The || chain stops at the first bad key, so `error` holds that key's message alone.
  if (!readOptionalString(json, "date", e.date, error) || !readOptionalString(json, "amount", e.amount, error) ||
      !readOptionalString(json, "currency", e.currency, error) || !readOptionalString(json, "note", e.note, error))
    return fail(error);
  return e;
}

Result<CorpusManifest, CorpusError> CorpusManifest::decode(std::string_view text) {
  auto invalid = [](std::string detail) { return CorpusError{CorpusError::Kind::invalid, {}, std::move(detail)}; };
  // With exceptions turned off, nlohmann returns a discarded value on a syntax error instead of
  // throwing.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return fail(invalid("not JSON"));
  if (!json.is_object()) return fail(invalid("not a JSON object"));
  auto documents = json.find("documents");
  if (documents == json.end()) return fail(invalid("\"documents\" missing"));
  if (!documents->is_array()) return fail(invalid("\"documents\" is not an array"));
  CorpusManifest manifest;
  for (std::size_t i = 0; i < documents->size(); ++i) {
    auto entry = CorpusExpectation::fromJson((*documents)[i]);
    // One bad entry fails the whole manifest, with the entry's index put in front of its error.
    if (!entry) return fail(invalid("documents[" + std::to_string(i) + "]: " + entry.error()));
    manifest.documents.push_back(std::move(*entry));
  }
  return manifest;
}

Result<CorpusManifest, CorpusError> CorpusManifest::load(const std::filesystem::path& folder) {
  const std::filesystem::path location = folder / kFileName;
  // Binary mode keeps the bytes as they are, with no newline translation.
  std::ifstream in(location, std::ios::binary);
  std::ostringstream bytes;
  if (in) bytes << in.rdbuf();
  // Covers both a file that cannot be opened and a failed read; the reason text comes from errno.
  if (!in || in.bad()) {
    std::error_code ec(errno, std::generic_category());
    return fail(CorpusError{CorpusError::Kind::unreadable, location, ec.message()});
  }
  return decode(bytes.str());
}

DocumentScore::DocumentScore(CorpusExpectation e, ExtractionResult r, std::optional<TextMethod> m,
                             std::optional<std::string> err)
    : expectation(std::move(e)), result(std::move(r)), method(m), error(std::move(err)) {
  const auto& E = expectation;
  const auto& R = result;

  const std::optional<DocumentDate> expectedDate = E.date ? DocumentDate::parseISO(*E.date) : std::nullopt;
  // Optional equality holds only when both are present and equal; with no date expected, the field
  // is right only when none was read.
  dateOK = expectedDate ? R.date.value == expectedDate : !R.date.value;

  // Any one accepted name matching the read vendor is enough.
  if (R.vendor.value) {
    vendorOK = false;
    for (const auto& name : E.vendor)
      if (VendorName::matches(name, *R.vendor.value)) vendorOK = true;
  } else {
    vendorOK = E.vendor.empty();
  }

  // Reading only the leading number lets an expectation such as "59.90 TTC" compare as 59.90.
  const std::optional<Decimal> expectedAmount = E.amount ? leadingDecimal(*E.amount) : std::nullopt;
  amountOK = expectedAmount ? R.amount.value == expectedAmount : !R.amount.value;

  if (E.currency)
    currencyOK = R.currency.value == text::toUtf8(text::upper(text::fromUtf8(*E.currency)));
  else
    currencyOK = !R.currency.value;
}

double CorpusReport::dateRate() const { return rate(documents, &DocumentScore::dateOK); }
double CorpusReport::vendorRate() const { return rate(documents, &DocumentScore::vendorOK); }
double CorpusReport::amountRate() const { return rate(documents, &DocumentScore::amountOK); }
double CorpusReport::currencyRate() const { return rate(documents, &DocumentScore::currencyOK); }

// Copies each qualifying score; meetsThreshold decides what counts as filed at once.
std::vector<DocumentScore> CorpusReport::autoFiled() const {
  std::vector<DocumentScore> out;
  for (const auto& s : documents)
    if (s.result.meetsThreshold(threshold)) out.push_back(s);
  return out;
}

std::vector<DocumentScore> CorpusReport::wrongAutoFiled() const {
  std::vector<DocumentScore> out;
  // Recomputes autoFiled, then keeps those with at least one wrong field.
  for (const auto& s : autoFiled())
    if (!s.allOK()) out.push_back(s);
  return out;
}

std::string CorpusReport::render(bool verbose) const {
  std::string out;
  if (verbose) {
    for (const auto& s : documents) {
      const auto& R = s.result;
      const auto& E = s.expectation;
      // "inbox" is five characters wide, like "AUTO ", so the file names line up.
      out += s.result.meetsThreshold(threshold) ? "AUTO " : "inbox";
      out += " " + E.file;
      if (s.method) out += " [" + std::string(rawValue(*s.method)) + "]";
      if (s.error) out += " ERREUR " + *s.error;
      out += "\n";
      out += line("   date ", s.dateOK, R.date.value ? R.date.value->isoString() : kMissing, R.date.confidence,
                  E.date.value_or(kMissing));
      out += line("   four ", s.vendorOK, R.vendor.value.value_or(kMissing), R.vendor.confidence, joined(E.vendor, "|"));
      out += line("   mont ", s.amountOK, R.amount.value ? R.amount.value->toString() : kMissing, R.amount.confidence,
                  E.amount.value_or(kMissing));
      out += line("   dev  ", s.currencyOK, R.currency.value.value_or(kMissing), R.currency.confidence,
                  E.currency.value_or(kMissing));
    }
  }
  out += "Documents : " + std::to_string(documents.size()) + "\n";
  out += "Date      : " + percent(dateRate()) + "\n";
  out += "Fournisseur: " + percent(vendorRate()) + "\n";
  out += "Montant   : " + percent(amountRate()) + "\n";
  out += "Devise    : " + percent(currencyRate()) + "\n";
  // The threshold prints with shortestDouble, so 0.8 shows as "0.8" and 1 as "1.0".
  out += "Classés auto (seuil " + shortestDouble(threshold) + ") : " + std::to_string(autoFiled().size()) + "/" +
         std::to_string(documents.size()) + ", dont faux : " + std::to_string(wrongAutoFiled().size()) + "\n";
  return out;
}

Result<CorpusReport, CorpusError> CorpusScorer::run(const std::filesystem::path& folder) const {
  auto manifest = CorpusManifest::load(folder);
  // Only a manifest failure ends the run; per-document failures become scores.
  if (!manifest) return fail(manifest.error());
  CorpusReport report;
  report.threshold = threshold;
  for (const auto& expectation : manifest->documents) {
    // A refused entry never reaches the extractor; its error text is the description, such as
    // fileOutsideCorpus("../x.pdf").
    if (!staysInside(expectation.file)) {
      CorpusError refused{CorpusError::Kind::fileOutsideCorpus, {}, expectation.file};
      report.documents.emplace_back(expectation, ExtractionResult{}, std::nullopt, refused.description());
      continue;
    }
    // `extractor` is dereferenced without a check, so it must be set before run.
    auto extracted = extractor->extractText(folder / expectation.file);
    if (!extracted) {
      report.documents.emplace_back(expectation, ExtractionResult{}, std::nullopt,
                                    extracted.error().plainDescription());
      continue;
    }
    ExtractionResult result = parser.parse(extracted->text);
    // Passes the raw pointer, so the scorer keeps ownership of the model.
    result = ExtractionMerger::confirm(result, extracted->text, model.get(), threshold);
    report.documents.emplace_back(expectation, std::move(result), extracted->method, std::nullopt);
  }
  return report;
}

}  // namespace tavelo
