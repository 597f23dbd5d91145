// The generator library we ship: every file loads, every module and camera
// is used somewhere, and every generator draws something that changes while
// a drum loop plays.
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <typeinfo>

#include <wx/image.h>

#include "generators/tools/GeneratorStage.h"

namespace {

// A pixel is lit when any of its low 24 bits is set. The top byte is ignored.
bool anyLight(const std::vector<uint32_t>& pixels) {
    for (uint32_t p : pixels) {
        if ((p & 0xFFFFFF) != 0) {
            return true;
        }
    }
    return false;
}

TEST(ShippedGenerators, EveryOneLoadsDrawsAndMoves) {
    // The staged data folder: the files with the pictures drawn at build time.
    const std::string folder = Path("res:GENFiles").GetPath();
    // Generators resolve their files through gen:, so the alias must point at the staged folder
    // before the stage is made.
    Path::SetAlias("gen", folder.c_str());
    int files = 0;
    // Only .xml entries count, so thumbnails and pictures beside them are not counted as
    // generators.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files += entry.path().extension() == ".xml";
    }
    genstage::Stage stage(160, 120);
    ASSERT_TRUE(stage.Ok());
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) {
        wxImage::AddHandler(new wxPNGHandler);
    }
    GeneratorLibrary* library = stage.Library();
    EXPECT_EQ(library->GetCount(), files) << "every shipped file loads";
    // The lower bound keeps an empty or half-copied folder from passing the equality check above.
    EXPECT_GE(library->GetCount(), 12);

    std::set<std::string> modules, cameras;
    IteratorPtr<Generator> it(library->GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        Generator& g = *it->CurrentItem();
        SCOPED_TRACE(g.GetName());
        EXPECT_NE(g.GetSnapshot(), nullptr) << "a thumbnail beside the file";
        // Sharp at full HD: no picture smaller than 1024 x 1024.
        for (int i = 0; i < g.GetPictures().GetCount(); ++i) {
            const std::string file = Path(g.GetPictures().GetAt(i)->GetPath().c_str()).GetPath();
            wxImage picture;
            ASSERT_TRUE(picture.LoadFile(file, wxBITMAP_TYPE_PNG)) << file;
            EXPECT_GE(picture.GetWidth(), 1024) << file;
            EXPECT_GE(picture.GetHeight(), 1024) << file;
        }
        for (int i = 0; i < g.GetPasses().GetCount(); ++i) {
            // typeid of the dereferenced pointer gives the processor's dynamic type, so each
            // concrete class is recorded once by name.
            modules.insert(typeid(*g.GetPasses().GetAt(i)->GetProcessor()).name());
        }
        for (int i = 0; i < g.GetCameras().GetCount(); ++i) {
            cameras.insert(typeid(*g.GetCameras().GetAt(i)->GetProcessor()).name());
        }
        ASSERT_TRUE(g.Start());
        std::vector<std::vector<uint32_t>> shots;
        // Snapshots at frames 4, 40 and 74. The picture counts as changing if either neighbouring
        // pair differs, so a loop that repeats at one gap still passes.
        for (int frame = 0; frame < 75; ++frame) {
            stage.Frame(g);
            if (frame == 4 || frame == 40 || frame == 74) {
                shots.push_back(stage.Grab(g, 40, 30));
            }
        }
        g.Stop();
        // Guards the indexing below, since a failed Grab path would otherwise leave fewer shots.
        ASSERT_EQ(shots.size(), 3u);
        EXPECT_TRUE(anyLight(shots.back())) << "draws something";
        EXPECT_TRUE(shots[0] != shots[1] || shots[1] != shots[2]) << "and it changes";
    }
    const std::set<std::string> allModules = {
        typeid(ParticleAudioProcessor).name(),  typeid(CopierProcessor).name(),
        typeid(DeformatorProcessor).name(),     typeid(ShapeAudioProcessor).name(),
        typeid(Spectrum3DProcessor).name(),     typeid(VolumeProcessor).name(),
        typeid(DistortedShapeProcessor).name(), typeid(AnimatedPlaneProcessor).name(),
        typeid(EffectModuleProcessor).name()};
    EXPECT_EQ(modules, allModules) << "every module is used";
    const std::set<std::string> allCameras = {typeid(YRotatingCameraProcessor).name(),
                                              typeid(ZoomingCameraProcessor).name(),
                                              typeid(BeatAnimatedCameraProcessor).name()};
    EXPECT_EQ(cameras, allCameras) << "every camera is used";
    // Resets the library and restores the alias so later tests start from the default setup.
    GeneratorLibrary::Reset();
    Path::SetAlias("gen", "res:GENFiles");
}

} // namespace
