// ReaderTextExtractor: text extraction through the document reader, a process
// of the project's own that runs TextExtractor under limits (ReaderProcess).
// The program opens the file (a link or anything but a regular file is
// unreadable) and hands the reader its descriptor; the text or error that
// comes back is the one TextExtractor gives in process.
//
// A reader that crashes, meets a limit or passes its deadline makes the file
// unreadable; a reader that cannot be started at all is no fault of the file
// (TextExtractionError::readerUnavailable).
//
// Thread contract: extractText may be called from any thread; files are read
// one at a time.
#pragma once

#include <filesystem>

#include "core/platform/ReaderProcess.h"
#include "core/reading/TextExtractor.h"

namespace tavelo {

class ReaderTextExtractor final : public TextExtracting {
 public:
  ReaderTextExtractor(std::filesystem::path readerProgram, TextExtractor settings, ReaderLimits limits);

  Result<ExtractedText, TextExtractionError> extractText(const std::filesystem::path& location) const override;

  const ReaderLimits& limits() const { return m_limits; }
  // The reader's process id, 0 when none runs.
  pid_t readerProcessID() const { return m_reader.processID(); }

 private:
  const TextExtractor m_settings;
  const ReaderLimits m_limits;
  mutable ReaderProcess m_reader;
};

}  // namespace tavelo
