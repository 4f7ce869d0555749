/*
 * Classifies a model name by looking up its reduced form among the exact entries of a fixed table.
 */
#include "media/GlassesDisplayMode.h"

#include <QStringList>

namespace {

// Lower-cased letters and digits only, so "TX-101" and "tx101" are the same model.
QString reduced(const QString& name) {
    QString out;
    for (const QChar c : name.toLower()) {
        if (c.isLetterOrNumber()) {
            out += c;
        }
    }
    return out;
}

struct ModelRow {
    GlassesDisplayMode::Kind kind;
    QStringList entries;
};

const QList<ModelRow>& modelTable() {
    static const QList<ModelRow> table = [] {
        QList<ModelRow> rows{
            {GlassesDisplayMode::singleGreen,
             {"tgglasses", "tgglasses1", "tgglasses2", "tavikglasses", "tavikglasses1",
              "tavikglasses2", "tx101", "tx102", "tx301", "tx302", "tx303", "tx304"}},
            {GlassesDisplayMode::fullColor,
             {"tx305", "tx401", "tx402", "tavikcolor", "tgcolor", "tavikglassescolor",
              "tgglassescolor", QStringLiteral("Qorvi全彩眼镜")}},
        };
        // The entries go through the same reduction as the name being looked up. Without it the
        // entry starting with a capital Q could not match, because the key arrives lower-cased.
        for (auto& row : rows) {
            for (auto& entry : row.entries) {
                entry = reduced(entry);
            }
        }
        return rows;
    }();
    return table;
}

} // namespace

// Only whole names match: "TX-305" reduces to "tx305" and gives fullColor, while "TX-305 Pro"
// reduces to "tx305pro", equals no entry and stays original, as does an empty name.
GlassesDisplayMode::GlassesDisplayMode(const QString& model) : kind(original) {
    const QString key = reduced(model);
    for (const auto& row : modelTable()) {
        if (row.entries.contains(key)) {
            kind = row.kind;
            return;
        }
    }
}

QString GlassesDisplayMode::name() const {
    switch (kind) {
    case singleGreen:
        return QStringLiteral("singleGreen");
    case fullColor:
        return QStringLiteral("fullColor");
    case original:
        break;
    }
    return QStringLiteral("original");
}
