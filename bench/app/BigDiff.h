#pragma once

#include <QString>

// The unified diff of one file with about `lines` changed lines: hunks of two unchanged
// lines, four removed, four added and two unchanged again, with tabs and strings.
inline QString bigDiff(int lines) {
    QString text = QStringLiteral("diff --git a/src/big.cpp b/src/big.cpp\n--- a/src/big.cpp\n+++ b/src/big.cpp\n");
    for (int hunk = 0, written = 0; written < lines; ++hunk, written += 12) {
        text += QStringLiteral("@@ -%1,8 +%1,8 @@ void function_%2(int value)\n").arg(hunk * 20 + 1).arg(hunk);
        for (int i = 0; i < 2; ++i)
            text += QStringLiteral(" \tint context_%1 = value * %2; // unchanged\n").arg(hunk).arg(i);
        for (int i = 0; i < 4; ++i)
            text += QStringLiteral("-\tint removed_%1 = compute(\"old\", %2);\n").arg(hunk).arg(i);
        for (int i = 0; i < 4; ++i)
            text += QStringLiteral("+\tint added_%1 = compute(\"new\", %2);\n").arg(hunk).arg(i);
        for (int i = 0; i < 2; ++i) text += QStringLiteral(" \treturn context_%1 + %2;\n").arg(hunk).arg(i);
    }
    return text;
}
