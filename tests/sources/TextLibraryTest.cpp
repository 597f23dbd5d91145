// The text animations of "bin:texts": listed in folder order, shown by name
// without extension, found again by that name and ".swf".
#include <gtest/gtest.h>

#include <string>

#include "../support/TempDir.h"
#include "foundation/Path.h"
#include "sources/TextLibrary.h"

TEST(TextLibrary, ListsTheFlashFilesOfBinTextsAndFindsThemByFileName) {
    TempDir bin;
    bin.Write("texts/intro.swf", "FWS");
    bin.Write("texts/credits.v2.swf", "FWS");
    bin.Write("texts/readme.txt", "not an animation");
    bin.Write("intro.swf", "FWS"); // beside the folder, not in it
    const std::string oldBin = Path::resolveAlias("bin") ? Path::resolveAlias("bin") : "";
    Path::SetAlias("bin", bin.path().c_str());

    TextLibrary::Reset();
    TextLibrary* library = TextLibrary::Instance();
    ASSERT_TRUE(library->Init());
    ASSERT_EQ(library->GetCount(), 2);

    Path* intro = library->FindByName("intro.swf");
    ASSERT_TRUE(intro);
    EXPECT_EQ(std::string(intro->GetPath()), bin / "texts/intro.swf");
    EXPECT_EQ(TextLibrary::LabelOf(*intro), "intro");
    // Only the last extension goes from the label; the lookup adds ".swf".
    Path* credits = library->FindByName(
        (TextLibrary::LabelOf(*library->FindByName("credits.v2.swf")) + ".swf").c_str());
    ASSERT_TRUE(credits);
    EXPECT_EQ(TextLibrary::LabelOf(*credits), "credits.v2");
    EXPECT_EQ(library->FindByName("intro"), nullptr) << "names match exactly";
    EXPECT_EQ(library->FindByName("readme.txt"), nullptr);

    TextLibrary::Reset();
    Path::SetAlias("bin", oldBin.c_str());
}
