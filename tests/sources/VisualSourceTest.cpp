/*
 * Exercises the program-wide visual source service: its registered loader handlers, the decoding
 * of still pictures to 32-bit bitmaps, the rejection of bad files, sizing through a VisualSizer,
 * and the start, stop, trigger and close counting done by the VisualSource base class. Test files
 * are written into a per-test TempDir by save and opened by load through the service's GetSource,
 * which yields null when no handler takes the file.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include <wx/image.h>

#include "foundation/Path.h"
#include "foundation/ResourcesService.h"
#include "sources/ImageSource.h"
#include "sources/VisualSource.h"
#include "tests/support/TempDir.h"

namespace {

// Handlers are installed once for the whole program, as at start-up.
class Sources : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        VelResourcesService::Boot();
        // The service is a singleton for the whole program, so booting it only while it has no
        // handlers keeps a second suite from registering the four loaders twice.
        if (VisualSourceService::Instance()->GetCount() == 0) {
            VisualSourceService::Boot();
        }
    }
    // A 2x1 picture (10,20,30) (40,50,60) saved in the given format.
    std::string save(const std::string& name, wxBitmapType type) {
        wxImage image(2, 1);
        image.SetRGB(0, 0, 10, 20, 30);
        image.SetRGB(1, 0, 40, 50, 60);
        std::string file = dir_ / name;
        if (type == wxBITMAP_TYPE_GIF) {
            // Written by hand: the same two pixels through a four-colour
            // palette (the toolkit's quantizer is not needed for this).
            const unsigned char gif[] = {
                'G',  'I', 'F',  '8',  '9', 'a', 2, 0, 1, 0, 0x81, 0, 0, // screen, 4 colours
                10,   20,  30,   40,   50,  60,  0, 0, 0, 0, 0,    0,    // palette
                0x2C, 0,   0,    0,    0,   2,   0, 1, 0, 0,             // image 2x1
                2,    2,   0x44, 0x0A, 0,                                // LZW: clear 0 1 end
                0x3B};
            // Write returns the file's path, the same value the wx branch returns.
            return dir_.Write(name, std::string(reinterpret_cast<const char*>(gif), sizeof gif));
        }
        EXPECT_TRUE(image.SaveFile(file, type)) << name;
        return file;
    }
    std::unique_ptr<VisualSource> load(const std::string& file) {
        // The caller owns what GetSource returns; a null result stays a null unique_ptr.
        return std::unique_ptr<VisualSource>(
            VisualSourceService::Instance()->GetSource(Path(file.c_str())));
    }
    TempDir dir_;
};

TEST_F(Sources, HandlersRegisterInTheirOrder) {
    std::vector<std::string> names;
    IteratorPtr<Device> it(VisualSourceService::Instance()->GetIterator());
    for (it->Begin(); !it->IsDone(); it->Next()) {
        names.push_back(it->CurrentItem()->GetName());
    }
    // Iteration follows the order in which the loaders were registered.
    EXPECT_EQ(names,
              (std::vector<std::string>{"JPEG Loader", "BMP Loader", "PNG Loader", "GIF Loader"}));
    EXPECT_STREQ(VisualSourceService::Instance()->GetName(), "Visual source service");
}

TEST_F(Sources, LosslessStillsGiveHostOrderOpaquePixels) {
    struct Case {
        const char* name;
        wxBitmapType type;
    } cases[] = {
        {"a.png", wxBITMAP_TYPE_PNG}, {"a.bmp", wxBITMAP_TYPE_BMP}, {"a.gif", wxBITMAP_TYPE_GIF}};
    // Host-order ARGB on a little-endian host: blue, green, red, then an alpha of 255 even though
    // the saved pictures carry no alpha channel.
    const unsigned char expected[] = {30, 20, 10, 255, 60, 50, 40, 255};
    for (const Case& c : cases) {
        auto source = load(save(c.name, c.type));
        ASSERT_NE(source, nullptr) << c.name;
        EXPECT_EQ(source->GetType(), kVisualStill);
        EXPECT_STREQ(source->GetPath().GetText(), (dir_ / c.name).c_str());
        VelBitmap* b = source->GetBitmap();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->GetWidth(), 2);
        EXPECT_EQ(b->GetType(), kVelBitmap32);
        EXPECT_EQ(memcmp(b->GetDataPtr(), expected, 8), 0) << c.name;
        // A still's snapshot is its bitmap itself, and it reports no update.
        EXPECT_EQ(source->GetSnapshot(), b);
        EXPECT_FALSE(source->Updated());
    }
}

TEST_F(Sources, JpegAndMislabelledFilesStillLoad) {
    wxImage big(64, 32);
    big.SetRGB(wxRect(0, 0, 64, 32), 200, 100, 50);
    ASSERT_TRUE(big.SaveFile(dir_ / "photo.jpg", wxBITMAP_TYPE_JPEG));
    auto jpeg = load(dir_ / "photo.jpg");
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->GetBitmap()->GetWidth(), 64);
    // JPEG is lossy, so the red value is checked within 4; index 2 is red in the blue, green, red,
    // alpha byte order.
    EXPECT_NEAR(jpeg->GetBitmap()->GetDataPtr()[2], 200, 4); // red byte

    // PNG data under a JPEG name: decoded by content.
    std::string png = save("real.png", wxBITMAP_TYPE_PNG);
    std::string renamed = dir_ / "liar.jpg";
    std::filesystem::copy_file(png, renamed);
    auto liar = load(renamed);
    ASSERT_NE(liar, nullptr);
    EXPECT_EQ(liar->GetBitmap()->GetWidth(), 2);
}

TEST_F(Sources, BadInputGivesNoVisual) {
    std::string png = save("whole.png", wxBITMAP_TYPE_PNG);
    std::string bytes = TempDir::Read(png);
    std::string truncated = dir_.Write("cut.png", bytes.substr(0, bytes.size() / 2));
    std::filesystem::create_directories(dir_ / "folder.png");
    struct Case {
        std::string path;
    } cases[] = {{truncated},
                 {dir_.Write("text.png", "this is not a picture")},
                 {dir_.Write("empty.jpg", "")},
                 {dir_ / "missing.png"},
                 {dir_ / "folder.png"},
                 {dir_.Write("notes.txt", "hello")},
                 {dir_.Write("movie.wmv", "not handled")}};
    // Each case must give no source at all: a truncated file, text under a picture name, an empty
    // file, an absent path, a folder, or an extension no handler takes.
    for (const Case& c : cases) {
        EXPECT_EQ(load(c.path), nullptr) << c.path;
    }
}

// Halves every size: stands in for the working-size rules.
struct HalfSizer : VisualSizer {
    void Size(int& w, int& h) override {
        w /= 2;
        h /= 2;
    }
};

TEST_F(Sources, StillsShrinkToTheirWorkingSize) {
    wxImage image(40, 20);
    ASSERT_TRUE(image.SaveFile(dir_ / "big.png", wxBITMAP_TYPE_PNG));
    HalfSizer half;
    VisualSourceService::Instance()->SetSizer(kVisualStill, &half);
    auto source = load(dir_ / "big.png");
    // Cleared straight after loading, before any ASSERT can return early, since half lives on this
    // stack and the service would otherwise keep a pointer to it.
    VisualSourceService::Instance()->SetSizer(kVisualStill, nullptr);
    ASSERT_NE(source, nullptr);
    // 40 x 20 halved by the sizer gives 20 x 10.
    EXPECT_EQ(source->GetBitmap()->GetWidth(), 20);
    EXPECT_EQ(source->GetBitmap()->GetHeight(), 10);
    EXPECT_EQ(VisualSourceService::Instance()->GetSizer(kVisualStill), nullptr);
    // A type that never had a sizer set reads back as null.
    EXPECT_EQ(VisualSourceService::Instance()->GetSizer(static_cast<VisualSourceType>(7)), nullptr);
}

// Counts what the base class passes on.
struct CountingSource : VisualSource {
    int starts = 0, stops = 0, triggers = 0, closes = 0;
    VelBitmap* GetBitmap() override { return nullptr; }
    void OnTrigger(double&) override { ++triggers; }
    VisualSourceType GetType() override { return kVisualMovie; }
    bool OnInit() override { return true; }
    void OnClose() override { ++closes; }
    bool OnStart() override {
        ++starts;
        return true;
    }
    void OnStop() override { ++stops; }
    bool Updated() override { return false; }
    VelBitmap* GetSnapshot() override { return nullptr; }
};

TEST(VisualSourceLifecycle, NestedStartsAndRepeatedTriggers) {
    CountingSource s;
    ASSERT_TRUE(s.Init());
    EXPECT_TRUE(s.Start());
    EXPECT_TRUE(s.Start());
    // Starts nest: only the first Start reaches OnStart.
    EXPECT_EQ(s.starts, 1);
    s.Stop();
    // Stops nest too: OnStop runs only when the use count falls from 1 to 0, and a Stop at 0
    // neither calls it nor takes the count below 0.
    EXPECT_EQ(s.stops, 0);
    EXPECT_EQ(s.GetUseCount(), 1);
    s.Stop();
    EXPECT_EQ(s.stops, 1);
    s.Stop(); // one stop too many changes nothing
    EXPECT_EQ(s.stops, 1);
    EXPECT_EQ(s.GetUseCount(), 0);

    double t = 0.5;
    s.Trigger(t);
    s.Trigger(t);
    // A repeated trigger at the same time, 0.5, reaches OnTrigger once; a new time, 0.54, reaches
    // it again.
    EXPECT_EQ(s.triggers, 1);
    t = 0.54;
    s.Trigger(t);
    EXPECT_EQ(s.triggers, 2);
    s.Close();
    EXPECT_EQ(s.closes, 1);
    double zero = 0.0;
    // After Close, Trigger no longer reaches OnTrigger.
    s.Trigger(zero);
    EXPECT_EQ(s.triggers, 2);
}

} // namespace
