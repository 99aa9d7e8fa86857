// Reading an image's pixel size from its header against decoding it, and
// the live-set scan that the image library's "used" filters run over all
// prose. Figures only.
#include "benchsupport.h"
#include "database/dbhandler.h"
#include "services/images/imageservice.h"
#include "utils/imagetokens.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <benchmark/benchmark.h>

using namespace larkspan;

namespace {

// Weighs two ways of learning a picture's size on the same kind of input: encoded() writes a
// single-colour image to memory before the timed loop, and the loops then either read its header
// or decode it whole. A third benchmark searches a long run of generated prose for picture tokens.
// The benchmarks share no data, so they can run alone or in any order.
QByteArray encoded(const char *format, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

void headerSize(benchmark::State &state, const char *format) {
    const QByteArray bytes = encoded(format, 3000, 2000);
    for (auto _ : state)
        benchmark::DoNotOptimize(readHeaderDimensions(bytes));
    state.SetLabel(QStringLiteral("%1 bytes").arg(bytes.size()).toStdString());
}

void decodedSize(benchmark::State &state, const char *format) {
    const QByteArray bytes = encoded(format, 3000, 2000);
    for (auto _ : state) {
        // fromData() decodes the whole picture before size() can be asked, 3000 x 2000 = 6,000,000
        // pixels here.
        QImage image = QImage::fromData(bytes, format);
        benchmark::DoNotOptimize(image.size());
    }
}

void extractTokens(benchmark::State &state) {
    QString prose;
    // The token is added after the cut at 400 characters, so it is never cut itself; i % 20 == 0
    // holds for 0, 20 and so on to 1980, which puts 100 tokens among at most 800,000 characters of
    // leaves.
    for (int i = 0; i < 2000; ++i)
        prose += bench::richTextLeaf(375, unsigned(i)).left(400) +
                 (i % 20 == 0 ? QStringLiteral("[[img:0f8e2c1a-7b3d-4e5f-9a6b-1c2d3e4f5a6b]]") : QString());
    for (auto _ : state)
        benchmark::DoNotOptimize(extractPlacementUuids(prose));
    state.SetLabel(QStringLiteral("%1 KB of markup").arg(prose.size() / 1024).toStdString());
}

} // namespace

BENCHMARK_CAPTURE(headerSize, png, "PNG");
BENCHMARK_CAPTURE(headerSize, jpeg, "JPEG");
BENCHMARK_CAPTURE(headerSize, webp, "WEBP");
BENCHMARK_CAPTURE(decodedSize, png, "PNG");
BENCHMARK_CAPTURE(decodedSize, jpeg, "JPEG");
BENCHMARK(extractTokens);

int main(int argc, char **argv) {
    bench::useTemporaryHome();
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
