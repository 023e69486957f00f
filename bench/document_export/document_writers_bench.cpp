// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A transcript of about 5,000 pages rendered to PDF and to Word: time and
// peak heap per render. The PDF is paired with a plain QTextDocument::print
// of the same text to a QPdfWriter in the same run (goal: time_ratio <= 1.5).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <QtCore/QBuffer>
#include <QtGui/QGuiApplication>
#include <QtGui/QPageSize>
#include <QtGui/QPdfWriter>
#include <QtGui/QTextDocument>
#include <string>
#include <vector>

#include "common/heap_peak.h"
#include "common/paired_ratio.h"
#include "common/rounds.h"
#include "document_export/pdf_writer.h"
#include "document_export/word_writer.h"

namespace elvarin::document_export {
namespace {

// Safely below the writer's 5,000-page limit; a run-once pass writes a few.
const int kTargetPages = bench::sized(4600, 20);

// Turn 7 starts "word000007x00 word000007x01". With six digits for the turn and two for the word,
// a word and its space take 14 characters, so a turn is 28 * 14 - 1 = 391 characters whatever its
// number. Turn counts past 999,999 would break that.
std::string turn_text(int turn) {
  std::string text;
  for (int w = 0; w < 28; ++w)
    text += fmt::format("word{:06d}x{:02d} ", turn, w);  // fixed width, so pages scale with turns
  text.pop_back();
  return text;
}

// Even turns are "You" and odd ones "Remote". The stamp wraps after 3,600 turns: turn 3725 reads
// 02:05 again, which keeps it five characters wide.
Document transcript_of(int turns) {
  Section transcript{"Transcript", {}};
  for (int t = 0; t < turns; ++t) {
    transcript.blocks.emplace_back(
        TranscriptTurn{t % 2 ? "Remote" : "You", fmt::format("{:02d}:{:02d}", t / 60 % 60, t % 60), turn_text(t)});
  }
  return Document{.title = "Long meeting", .sections = {transcript}, .kicker = "MEETING TRANSCRIPT"};
}

// Counts page objects by their text, so it holds only while the PDF writes their dictionaries
// uncompressed with exactly this spacing. The marker is 11 characters long; the one after it tells
// a page from the "/Type /Pages" tree node, which is skipped.
std::size_t pages_of(const std::vector<std::uint8_t>& pdf) {
  const std::string_view text(reinterpret_cast<const char*>(pdf.data()), pdf.size());
  std::size_t pages = 0;
  for (std::size_t at = text.find("/Type /Page"); at != std::string_view::npos; at = text.find("/Type /Page", at + 1)) {
    if (at + 11 < text.size() && text[at + 11] != 's') ++pages;
  }
  return pages;
}

// Turns that fill about kTargetPages, measured on a small sample.
const Document& large_transcript() {
  // Built on the first call and shared by both benchmarks. Each takes the reference before its
  // measured work starts, so the sample render stays out of the figures.
  static const Document document = [] {
    const int kSample = bench::sized(3000, 100);
    const std::size_t sample_pages = pages_of(render_pdf(transcript_of(kSample)));
    // If 3,000 sample turns filled 300 pages, this gives 3000 * 4600 / 300 = 46,000 turns. The
    // cast rounds down, towards fewer pages.
    const int turns = static_cast<int>(kSample * static_cast<double>(kTargetPages) / static_cast<double>(sample_pages));
    return transcript_of(turns);
  }();
  return document;
}

// Expects a first section made only of TranscriptTurn blocks, as transcript_of builds it; std::get
// throws on another kind.
QString plain_text_of(const Document& document) {
  QString text;
  for (const Block& block : document.sections.at(0).blocks) {
    const auto& turn = std::get<TranscriptTurn>(block);
    text += QString::fromStdString(fmt::format("{} [{}] {}\n", turn.speaker, turn.timestamp, turn.text));
  }
  return text;
}

QByteArray plain_print(const QString& text) {
  QBuffer buffer;
  buffer.open(QIODevice::ReadWrite);
  {
    // The inner block destroys the document and the writer before the buffer is read, so the
    // returned bytes are the finished PDF.
    QPdfWriter writer(&buffer);
    writer.setResolution(RESOLUTION_DPI);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    QTextDocument document;
    document.setPlainText(text);
    document.print(&writer);
  }
  return buffer.data();
}

void BM_PdfAgainstPlainPrint(benchmark::State& state) {
  const Document& document = large_transcript();
  // Converted once up front, so the plain side pays for layout and printing, not for building the
  // string.
  const QString text = plain_text_of(document);
  std::size_t bytes = 0;
  std::size_t pages = 0;
  std::size_t peak = 0;
  bench::measure_paired_ratio(
      state,
      [&] {
        std::vector<std::uint8_t> pdf;
        // The peak is the highest of all rounds, while bytes and pages keep the last round's
        // values.
        peak = std::max(peak, static_cast<std::size_t>(bench::heap_peak_bytes([&] { pdf = render_pdf(document); })));
        bytes = pdf.size();
        pages = pages_of(pdf);
      },
      [&] { benchmark::DoNotOptimize(plain_print(text)); });
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["pdf_bytes"] = static_cast<double>(bytes);
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}
BENCHMARK(BM_PdfAgainstPlainPrint)->Unit(benchmark::kSecond)->Iterations(elvarin::bench::rounds(2));

void BM_Word(benchmark::State& state) {
  const Document& document = large_transcript();
  std::size_t bytes = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    // Declared inside the loop, so the previous file is freed before the next peak is taken.
    std::vector<std::uint8_t> docx;
    peak = std::max(peak, static_cast<std::size_t>(bench::heap_peak_bytes([&] { docx = render_docx(document); })));
    bytes = docx.size();
  }
  state.counters["docx_bytes"] = static_cast<double>(bytes);
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}
BENCHMARK(BM_Word)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(3));

}  // namespace
}  // namespace elvarin::document_export

int main(int argc, char** argv) {
  // Must come before QGuiApplication, which picks its platform plugin when constructed. The 0
  // leaves a value already set in the environment in place.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
