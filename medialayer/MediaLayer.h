// The media layer: Lumivo's stand-in for the platform media framework. It
// keeps that framework's calling conventions (zero error code for success, a
// zero atom for "absent") so that the programs above it read the same on
// every platform. This part holds start-up and shut-down, thread
// registration, the version query, atom containers and the preference
// records; movie decoding lives beside it.
#pragma once

#include <cstdint>
#include <string>

namespace media {

using OSErr = int;
using OSType = int32_t;
using QTAtom = int32_t;
using QTAtomType = int32_t;
using QTAtomID = int32_t;
struct AtomContainerRecord;
using QTAtomContainer = AtomContainerRecord*;

constexpr OSErr noErr = 0;
constexpr OSErr paramErr = -50;
constexpr OSErr memFullErr = -108;
constexpr OSErr fnfErr = -43;       // no such preference record
constexpr OSErr ioErr = -36;        // the preference file could not be read or written
constexpr OSErr badDataErr = -2025; // a damaged record
constexpr OSErr cannotFindAtomErr = -2022;
constexpr OSErr gestaltUndefSelectorErr = -5551;

constexpr QTAtom kParentAtomIsContainer = 0;

constexpr OSType MakeType(const char (&c)[5]) {
    return static_cast<OSType>((static_cast<uint32_t>(static_cast<unsigned char>(c[0])) << 24) |
                               (static_cast<uint32_t>(static_cast<unsigned char>(c[1])) << 16) |
                               (static_cast<uint32_t>(static_cast<unsigned char>(c[2])) << 8) |
                               static_cast<uint32_t>(static_cast<unsigned char>(c[3])));
}

constexpr OSType gestaltQuickTimeVersion = MakeType("qtim");
// This layer's version in the packed form (major byte, minor and revision
// digits, stage 0x80 = final, pre-release number): 7.7.0 final.
constexpr long kMediaLayerVersion = 0x07708000;

// Start-up and shut-down of the layer for the process.
OSErr EnterMovies();
void ExitMovies();
// Registration of a worker thread.
OSErr EnterMoviesOnThread(long flags);
OSErr ExitMoviesOnThread();
bool IsInitialised();

// The system-information query; 'qtim' gives kMediaLayerVersion.
OSErr Gestalt(OSType selector, long* response);

// Atom containers: a tree of typed atoms with IDs, ordered per type by a
// 1-based index, each holding bytes of data.
OSErr QTNewAtomContainer(QTAtomContainer* container);
OSErr QTDisposeAtomContainer(QTAtomContainer container);
// Index 1..n inserts before the atom now at that index among the parent's
// children of that type; 0 appends.
OSErr QTInsertChild(QTAtomContainer container, QTAtom parent, QTAtomType type, QTAtomID id,
                    short index, long dataSize, const void* data, QTAtom* newAtom);
// The index-th child (1-based) of that type, or 0.
QTAtom QTFindChildByIndex(QTAtomContainer container, QTAtom parent, QTAtomType type, short index,
                          QTAtomID* id);
short QTCountChildrenOfType(QTAtomContainer container, QTAtom parent, QTAtomType type);
OSErr QTLockContainer(QTAtomContainer container);
OSErr QTUnlockContainer(QTAtomContainer container);
// The atom's data; valid while the container is locked.
OSErr QTGetAtomDataPtr(QTAtomContainer container, QTAtom atom, long* dataSize, char** data);

// Preference records, kept by type in a file of the user's Lumivo config
// folder. The container returned by Get is the caller's to dispose of.
OSErr GetQuickTimePreference(OSType type, QTAtomContainer* container);
OSErr SetQuickTimePreference(OSType type, QTAtomContainer container);
// The file that holds the records.
std::string PreferenceFilePath();

// Whether Flash movies may play: the 'scmh' record holds, as its first
// 'scmh' child, a first 'xmpt' child of exactly the two native 32-bit words
// 'flsh', 'appl' (what FlashGate writes). Absent or any other shape: off.
bool IsFlashPlaybackEnabled();

// Flattened form of a container, as stored in the preference file.
std::string FlattenAtomContainer(QTAtomContainer container);
// Null when the bytes are not a well-formed flattened container.
QTAtomContainer UnflattenAtomContainer(const std::string& bytes);

} // namespace media
