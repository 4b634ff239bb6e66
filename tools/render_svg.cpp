// Renders the project's own SVG artwork into the PNG and ICO files the program ships,
// with Qt's SVG renderer:
//   vintrel-render-svg png <in.svg> <out.png> <width> <height>
//   vintrel-render-svg ico <in.svg> <out.ico> <size>...   (PNG images inside an ICO)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace {

// Draws an SVG at the requested pixel sizes and packs the result as one PNG or as an ICO of
// several. Each icon size is rendered from the vector source instead of being scaled from a
// bitmap. The image is cleared first because a new QImage holds uninitialised pixels. main builds
// all the bytes in memory before it opens the output, so a rejected size leaves an existing file
// alone.
QImage render(QSvgRenderer& renderer, int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter);
    painter.end();
    return image;
}

QByteArray png_bytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Low byte first, as ICO requires: 300 (0x012C) becomes 2C 01.
void put16(QByteArray& out, int value)
{
    out.append(static_cast<char>(value & 0xff));
    out.append(static_cast<char>((value >> 8) & 0xff));
}

// Low half first: 70000 (0x00011170) becomes 70 11 01 00.
void put32(QByteArray& out, qsizetype value)
{
    put16(out, static_cast<int>(value & 0xffff));
    put16(out, static_cast<int>((value >> 16) & 0xffff));
}

// An ICO file is a directory of images; since Windows Vista each may be a whole PNG.
QByteArray ico_bytes(QSvgRenderer& renderer, const std::vector<int>& sizes)
{
    // Rendered before the directory is written, since each entry needs its image's length and
    // offset.
    std::vector<QByteArray> images;
    for (const int size : sizes) {
        images.push_back(png_bytes(render(renderer, size, size)));
    }
    QByteArray out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<int>(sizes.size()));
    // Offsets count from the file start, past the 6-byte header and 16 bytes per entry. With two
    // sizes the first image starts at 38; if it is 1000 bytes long, the second starts at 1038.
    qsizetype offset = 6 + 16 * static_cast<qsizetype>(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // The side has one byte, in which the format writes 256 as 0.
        const int side = sizes[i] >= 256 ? 0 : sizes[i];
        out.append(static_cast<char>(side));
        out.append(static_cast<char>(side));
        out.append('\0');
        out.append('\0');
        put16(out, 1);
        put16(out, 32);
        put32(out, images[i].size());
        put32(out, offset);
        offset += images[i].size();
    }
    // Must follow the order of the directory entries, or their offsets point at the wrong image.
    for (const auto& image : images) {
        out.append(image);
    }
    return out;
}

int fail(const std::string& message)
{
    std::fprintf(stderr, "vintrel-render-svg: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // No window is shown; the offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin during this construction, so the variable must already be set.
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() < 5 || (args[1] != "png" && args[1] != "ico") || (args[1] == "png" && args.size() != 6)) {
        return fail("usage: png <in.svg> <out.png> <width> <height> | ico <in.svg> <out.ico> <size>...");
    }
    QSvgRenderer renderer(args[2]);
    if (!renderer.isValid()) {
        return fail("cannot read " + args[2].toStdString());
    }
    QByteArray bytes;
    if (args[1] == "png") {
        // toInt() gives 0 for text that is not a number, so "abc" fails the check below too.
        const int width = args[4].toInt();
        const int height = args[5].toInt();
        if (width <= 0 || height <= 0) {
            return fail("the size must be positive");
        }
        bytes = png_bytes(render(renderer, width, height));
    } else {
        std::vector<int> sizes;
        for (qsizetype i = 4; i < args.size(); ++i) {
            const int size = args[i].toInt();
            if (size <= 0 || size > 256) {
                return fail("icon sizes run from 1 to 256");
            }
            sizes.push_back(size);
        }
        bytes = ico_bytes(renderer, sizes);
    }
    QFile out(args[3]);
    // write() returns the count written or -1, so a short write also counts as a failure.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
        return fail("cannot write " + args[3].toStdString());
    }
    return EXIT_SUCCESS;
}
