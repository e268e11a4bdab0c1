/*
 * Recognises the text lines of a bitmap with Tesseract. recognize() turns the language identifiers
 * into a Tesseract list, makes a grey copy and frees the colour bitmap, then borrows an engine
 * from a process-wide pool keyed by that list. It walks the results line by line into observations
 * whose boxes are normalised with a lower-left origin, and then gives the engine back. The pool
 * lends each engine to one caller at a time and keeps at most kMaxIdleEngines idle per list.
 * Start-up is serialised by a mutex apart from the pool's, so idle engines can be taken or
 * returned while one starts.
 */
#include "core/platform/OcrEngine.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <unicode/locid.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace tavelo::OcrEngine {

namespace {

using Engine = std::unique_ptr<tesseract::TessBaseAPI>;

// Idle engines kept per language list; more callers at once get fresh ones,
// dropped after use.
constexpr std::size_t kMaxIdleEngines = 2;

class EnginePool {
 public:
  static EnginePool& shared() {
    static EnginePool* pool = new EnginePool;  // never destroyed: engines may be in use at exit
    return *pool;
  }

  // An idle engine for exactly this list string is reused; otherwise one is started outside
  // m_mutex. Keys are the joined string, so "fra+eng" and "eng+fra" are separate pools.
  Result<Engine, OcrError> acquire(const std::string& languages) {
    {
      std::lock_guard lock(m_mutex);
      auto& idle = m_idle[languages];
      if (!idle.empty()) {
        Engine engine = std::move(idle.back());
        idle.pop_back();
        return engine;
      }
    }
    // Tesseract's start-up writes process-wide parameters: one at a time.
    std::lock_guard start(m_startMutex);
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    // Tesseract's progress notes ("Estimating resolution...") go nowhere.
    engine->SetVariable("debug_file", "/dev/null");
    // A non-zero result means the engine could not start with these languages; the unique_ptr
    // frees the half-started engine on return.
    if (engine->Init(nullptr, languages.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
      return fail(OcrError{"Reconnaissance de texte indisponible pour les langues « " + languages + " »"});
    }
    engine->SetPageSegMode(tesseract::PSM_AUTO);
    return engine;
  }

  void release(const std::string& languages, Engine engine) {
    // Clear drops the last page's image and results so an idle engine holds no page memory; when
    // the list's pool is full, the engine is destroyed as it goes out of scope.
    engine->Clear();
    std::lock_guard lock(m_mutex);
    auto& idle = m_idle[languages];
    if (idle.size() < kMaxIdleEngines) idle.push_back(std::move(engine));
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, std::vector<Engine>> m_idle;  // guarded by m_mutex
  std::mutex m_startMutex;
};

// Tesseract ends a line's text with a line end; a null text counts as empty.
std::string withoutLineEnd(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

std::string tesseractLanguages(const std::vector<std::string>& identifiers) {
  std::vector<std::string> codes;
  for (const auto& identifier : identifiers) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale = icu::Locale::forLanguageTag(identifier, status);
    std::string code = U_SUCCESS(status) ? locale.getISO3Language() : "";
    // When ICU gives no ISO 639-2 code, the part before the first '-' or '_' is used as it stands
    // ("xx_YY" gives "xx"); empty codes and repeats are dropped, and the first position is kept.
    if (code.empty()) code = identifier.substr(0, identifier.find_first_of("-_"));
    if (!code.empty() && std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
  }
  std::string joined;
  for (const auto& code : codes) joined += (joined.empty() ? "" : "+") + code;
  return joined;
}

Result<std::vector<OcrObservation>, OcrError> recognize(Bitmap bitmap, const std::vector<std::string>& languages) {
  const std::string tessLanguages = tesseractLanguages(languages);
  if (tessLanguages.empty()) return fail(OcrError{"Reconnaissance de texte : aucune langue donnée"});

  // Tesseract copies the image it is given and reads text from its luminance:
  // it is given grey, a quarter of the colour bitmap's size, and the colour
  // bitmap is gone before it starts.
  const double width = bitmap.width(), height = bitmap.height();
  const int resolution = bitmap.resolution();
  Pix* grey = bitmap.greyOnWhite();
  {
    // Moving the bitmap into this scoped constant destroys the colour pixels here, before an
    // engine is taken.
    const Bitmap freed = std::move(bitmap);
  }
  if (grey == nullptr) return fail(OcrError{"Reconnaissance de texte : image inutilisable"});

  auto acquired = EnginePool::shared().acquire(tessLanguages);
  if (!acquired) {
    pixDestroy(&grey);
    return fail(acquired.error());
  }
  Engine engine = std::move(acquired.value());
  engine->SetImage(grey);
  pixDestroy(&grey);  // Tesseract keeps its own copy
  if (resolution > 0) engine->SetSourceResolution(resolution);

  std::vector<OcrObservation> observations;
  bool failed = engine->Recognize(nullptr) != 0;
  if (!failed) {
    std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
    constexpr auto kLevel = tesseract::RIL_TEXTLINE;
    if (it && !it->Empty(kLevel)) {
      do {
        std::unique_ptr<char[]> text(it->GetUTF8Text(kLevel));
        int left = 0, top = 0, right = 0, bottom = 0;
        // A line without a box is skipped; continue in a do-while still goes through it->Next, so
        // the walk moves on.
        if (!it->BoundingBox(kLevel, &left, &top, &right, &bottom)) continue;
        OcrObservation o;
        const std::string line = withoutLineEnd(text.get());
        if (!line.empty()) o.candidates.push_back(line);
        // Tesseract boxes are pixels from the top left. For a 1000x800 image with left 100, top
        // 200, right 300 and bottom 250, this gives x 0.1, y (800-250)/800 = 0.6875, width 0.2 and
        // height 0.0625.
        o.boundingBox = {left / width, (height - bottom) / height, (right - left) / width, (bottom - top) / height};
        observations.push_back(std::move(o));
      } while (it->Next(kLevel));
    }
  }
  // The engine goes back to the pool whether recognition failed or not.
  EnginePool::shared().release(tessLanguages, std::move(engine));
  if (failed) return fail(OcrError{"Reconnaissance de texte impossible"});
  return observations;
}

}  // namespace tavelo::OcrEngine
