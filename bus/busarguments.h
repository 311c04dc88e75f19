#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantList>

struct DBusMessage;

// The arguments of a D-Bus message as Qt values.
//
// Written from a QVariant's type: bool b, uchar y, short n, ushort q, int i, uint u,
// qlonglong x, qulonglong t, double d, QString s, QByteArray ay, QStringList as,
// QVariantMap a{sv}, QMap<QString, QString> a{ss}, QVariantList av, BusObjectPath o,
// BusVariant v, BusStruct (...).
//
// Read the same way back, with these differences: an object path or a signature is a
// QString; a variant is the value it holds; an array of strings or object paths is a
// QStringList, an array of bytes a QByteArray, an array of dictionary entries a
// QVariantMap (the keys as text), any other array and a structure a QVariantList; a
// file descriptor is an invalid QVariant.

// An object path, where a method takes one ("o").
struct BusObjectPath
{
    QString path;
};

// A value to be sent as a variant ("v") where the method takes one, for example the
// value of Properties.Set.
struct BusVariant
{
    QVariant value;
};

// A structure ("(...)"), its fields written in order, each by its own type.
struct BusStruct
{
    QVariantList fields;
};

Q_DECLARE_METATYPE(BusObjectPath)
Q_DECLARE_METATYPE(BusVariant)
Q_DECLARE_METATYPE(BusStruct)

namespace busargs {

// Appends the arguments to the message. Returns an empty string, or what could not be
// written (a type that D-Bus has no place for, an invalid object path).
QString append(DBusMessage* message, const QVariantList& arguments);

QVariantList read(DBusMessage* message);

} // namespace busargs
