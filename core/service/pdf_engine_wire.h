// What the PDF engine and its helper process say to each other over the
// helper's standard input and output: frames of a 32-bit little-endian
// length and that many bytes, one request answered by one reply, in order.
// Inside a frame the values are written with QDataStream.
//
// A request: its operation, the document's id and path (the helper opens a
// document it does not hold yet, so a restarted helper carries on), a page,
// a pixel size, a text and a count of pages. A reply: 0 and the operation's
// result, or the PdfEngineError kind + 1.
#pragma once

#include "service/pdf_engine.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

namespace qiwu::pdf_engine_wire {

enum class Operation : quint8 { open = 1, pageSize, pageSizes, render, pageText, outline, findText, links, close };

// A frame larger than this is no frame of ours.
inline constexpr quint32 kMaxFrameBytes = 1u << 30;

struct Request {
    Operation operation = Operation::open;
    quint64 document = 0;
    QString path;
    qint32 page = 0;
    QSize pixels;
    QString text;
    qint32 count = 0;  // pages from `page` on, for pageSizes
};

inline QDataStream& operator<<(QDataStream& out, const Request& r) {
    return out << quint8(r.operation) << r.document << r.path << r.page << r.pixels << r.text << r.count;
}

inline QDataStream& operator>>(QDataStream& in, Request& r) {
    quint8 operation = 0;
    in >> operation >> r.document >> r.path >> r.page >> r.pixels >> r.text >> r.count;
    r.operation = Operation(operation);
    return in;
}

// The four bytes in front of a frame of `size` bytes.
inline QByteArray frameHeader(quint32 size) {
    QByteArray header(4, Qt::Uninitialized);
    for (int i = 0; i < 4; ++i) header[i] = char((size >> (8 * i)) & 0xff);
    return header;
}

inline QByteArray framed(const QByteArray& payload) { return frameHeader(quint32(payload.size())) + payload; }

inline quint32 frameLength(const char* header) {
    quint32 size = 0;
    for (int i = 0; i < 4; ++i) size |= quint32(quint8(header[i])) << (8 * i);
    return size;
}

inline void stream(QDataStream& s) { s.setVersion(QDataStream::Qt_6_4); }

// Outlines are written depth first; their depth is bounded where they are
// read, so the recursion here is too.
inline void writeOutline(QDataStream& out, const QList<PdfOutlineNode>& nodes) {
    out << qint32(nodes.size());
    for (const PdfOutlineNode& node : nodes) {
        out << node.title << qint32(node.page);
        writeOutline(out, node.children);
    }
}

inline QList<PdfOutlineNode> readOutline(QDataStream& in, int depth = 0) {
    qint32 count = 0;
    in >> count;
    QList<PdfOutlineNode> nodes;
    if (count < 0 || depth > 1000 || in.status() != QDataStream::Ok) {
        in.setStatus(QDataStream::ReadCorruptData);
        return nodes;
    }
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        PdfOutlineNode node;
        qint32 page = -1;
        in >> node.title >> page;
        node.page = page;
        node.children = readOutline(in, depth + 1);
        nodes.append(std::move(node));
    }
    return nodes;
}

}  // namespace qiwu::pdf_engine_wire

// Found by argument lookup from inside QList's own stream operators.
namespace qiwu {

inline QDataStream& operator<<(QDataStream& out, const PdfTextMatch& m) {
    return out << qint32(m.page) << m.fragments << m.bounds;
}

inline QDataStream& operator>>(QDataStream& in, PdfTextMatch& m) {
    qint32 page = 0;
    in >> page >> m.fragments >> m.bounds;
    m.page = page;
    return in;
}

inline QDataStream& operator<<(QDataStream& out, const PdfLink& l) { return out << l.area << qint32(l.page) << l.uri; }

inline QDataStream& operator>>(QDataStream& in, PdfLink& l) {
    qint32 page = -1;
    in >> l.area >> page >> l.uri;
    l.page = page;
    return in;
}

}  // namespace qiwu
