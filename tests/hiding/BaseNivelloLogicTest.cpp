/*
 * Checks, on literal strings and without creating files, how a hidden item's name and path map to
 * the originals and back. Reversing a name is its own inverse, so one function both hides and
 * restores it. The path cases build on that: a .SYS_INDEX component marks where a reversed name
 * follows, and dropping it while reversing that name gives the original path.
 */
#include "hiding/migration/BaseNivelloLogic.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(BaseNivelloLogic, EncryptFileNameReversesTheNameAndKeepsTheLastExtension)
{
    const struct
    {
        QString name;
        QString reversed;
    } cases[] = {
        { "report.final.pdf", "lanif.troper.pdf" },
        { "README", "EMDAER" },
        { "note.txt", "eton.txt" },
        { "a", "a" },
        { ".bashrc", "crhsab." }, // a leading "." starts no extension
        { "archive.", ".evihcra" }, // nor does a trailing one
        { "..", ".." },
        { "", "" },
        { QString::fromUtf8("Ünï.txt"), QString::fromUtf8("ïnÜ.txt") },
        // Per UTF-16 unit: a surrogate pair comes out swapped, and back again on the second pass.
        { QString::fromUtf8("x😀.md"), QString(QChar(0xDE00)) + QChar(0xD83D) + QChar(u'x') + ".md" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(BaseNivelloLogic::encryptFileName(c.name), c.reversed) << c.name.toStdString();
        // The way back relies on both dot rules: "crhsab." must count as having no extension, or
        // it would not return to ".bashrc".
        EXPECT_EQ(BaseNivelloLogic::encryptFileName(c.reversed), c.name) << c.name.toStdString();
    }
}

TEST(BaseNivelloLogic, OriginalPathReversesEveryNameAfterAHidingFolder)
{
    const struct
    {
        QString hidden;
        // Only the component right after a hiding folder is reversed: "redlof" becomes "folder",
        // while "inside.txt" below it keeps its name.
        QString original;
        // The deepest hiding folder when they nest, null when no component is exactly
        // ".SYS_INDEX".
        QString nivelloDirectory;
    } cases[] = {
        { "/Users/a/Docs/.SYS_INDEX/eton.txt", "/Users/a/Docs/note.txt", "/Users/a/Docs/.SYS_INDEX" },
        { "/x/.SYS_INDEX/b/.SYS_INDEX/a", "/x/b/a", "/x/.SYS_INDEX/b/.SYS_INDEX" },
        { "/x/.SYS_INDEX/redlof/.SYS_INDEX/eton.txt", "/x/folder/note.txt", "/x/.SYS_INDEX/redlof/.SYS_INDEX" },
        { "/x/.SYS_INDEX/redlof/inside.txt", "/x/folder/inside.txt", "/x/.SYS_INDEX" },
        { "/home/a/plain.txt", "/home/a/plain.txt", QString() },
        { "/home/a/folder/", "/home/a/folder", QString() }, // rebuilt from components: the trailing "/" goes
        { "/home//a/.SYS_INDEX/eman", "/home/a/name", "/home/a/.SYS_INDEX" },
        { "/x/.SYS_INDEX", "/x", "/x/.SYS_INDEX" },
        { "/x/not.SYS_INDEX/b", "/x/not.SYS_INDEX/b", QString() },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(BaseNivelloLogic::constructOriginalFullFileName(c.hidden), c.original) << c.hidden.toStdString();
        EXPECT_EQ(BaseNivelloLogic::nivelloDirectory(c.hidden), c.nivelloDirectory) << c.hidden.toStdString();
        // QString compares null and empty as equal, so nullness needs its own check.
        EXPECT_EQ(BaseNivelloLogic::nivelloDirectory(c.hidden).isNull(), c.nivelloDirectory.isNull())
            << c.hidden.toStdString();
    }
}

TEST(BaseNivelloLogic, HiddenAndUnhiddenNamesOfOneItem)
{
    EXPECT_EQ(BaseNivelloLogic::constructHidenFullFileName("/x/Docs/note.txt", "/x/Docs/.SYS_INDEX"),
        "/x/Docs/.SYS_INDEX/eton.txt");
    EXPECT_EQ(BaseNivelloLogic::constructOriginalFullFileNameForUnhide("/x/Docs/.SYS_INDEX/eton.txt", QString()),
        "/x/Docs/note.txt");
}
