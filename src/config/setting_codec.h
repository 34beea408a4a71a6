// One codec per value type of a setting, between the value and what its store keeps. Both stores
// go through them: the secure store keeps the text of what encode gives.
//
// decode gets the stored value, invalid when the key is missing, and gives the setting's value,
// its fallback when nothing usable is stored. encode gives what to store, invalid for a value the
// setting counts as unset, which removes the key.
#pragma once

#include "config/setting.h"

#include <QtCore/QVariant>

namespace vostrel::settingcodec {

using Json = nlohmann::ordered_json;

bool decode(const QVariant& stored, const Setting<bool>& setting);
QVariant encode(bool value, const Setting<bool>& setting);

int decode(const QVariant& stored, const Setting<int>& setting);
QVariant encode(int value, const Setting<int>& setting);

double decode(const QVariant& stored, const Setting<double>& setting);
QVariant encode(double value, const Setting<double>& setting);

std::optional<double> decode(const QVariant& stored, const Setting<std::optional<double>>& setting);
QVariant encode(const std::optional<double>& value, const Setting<std::optional<double>>& setting);

QString decode(const QVariant& stored, const Setting<QString>& setting);
QVariant encode(const QString& value, const Setting<QString>& setting);

std::optional<QString> decode(const QVariant& stored, const Setting<std::optional<QString>>& setting);
QVariant encode(const std::optional<QString>& value, const Setting<std::optional<QString>>& setting);

// A JSON array of strings; other elements read as their JSON text, and empty ones are dropped.
QStringList decode(const QVariant& stored, const Setting<QStringList>& setting);
QVariant encode(const QStringList& value, const Setting<QStringList>& setting);

Json decode(const QVariant& stored, const Setting<Json>& setting);
QVariant encode(const Json& value, const Setting<Json>& setting);

std::optional<Json> decode(const QVariant& stored, const Setting<std::optional<Json>>& setting);
QVariant encode(const std::optional<Json>& value, const Setting<std::optional<Json>>& setting);

SecondaryDisplayMode decode(const QVariant& stored, const Setting<SecondaryDisplayMode>& setting);
QVariant encode(SecondaryDisplayMode value, const Setting<SecondaryDisplayMode>& setting);

SecondarySlideTransition decode(const QVariant& stored, const Setting<SecondarySlideTransition>& setting);
QVariant encode(SecondarySlideTransition value, const Setting<SecondarySlideTransition>& setting);

} // namespace vostrel::settingcodec
