#pragma once

#include <QByteArray>

// A smaller in-memory form of a value archive (ValueArchive.h), for archives held by the thousand: a loaded
// item keeps its attribute dictionary this way. Strings in UTF-16 take two bytes a character, and the
// attribute names repeat in every dictionary; packed, a well-known string takes one byte and any other string
// with no character above U+00FF one byte a character. Everything else is copied as it is. Never stored.
//
//   packed  := 0x00 value                   (an archive begins with "NVA", so the two cannot be confused)
//   value   := the kind byte, then its payload as in the archive, except that every string (a dictionary key
//              or an 's' payload) is one of:
//                0x80 + n            the n-th well-known string
//                0x01 count latin1   uint32 count, then one byte a character
//                0x02 count units    as in the archive
namespace PackedArchive {

// The packed form of `archive`; the archive itself when it is not one well-formed value archive (or empty).
QByteArray pack(const QByteArray &archive);

// The archive `pack` was given: the bytes themselves unless they are a packed form; empty for a damaged one.
QByteArray unpack(const QByteArray &packed);

} // namespace PackedArchive
