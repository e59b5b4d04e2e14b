// The folders a writer's walk is inside of, from its top folder down, so that
// the walk never enters a folder that is already on its own way down: a link
// back to one would take the walk round for ever, and two such links in one
// folder make it exponential. Folders are compared by identity (volume serial
// number and file index of what a link leads to), so no spelling of a path
// gets round it. A folder reached again through another link, with no cycle
// (two links to one folder, or links that fan out level by level), is walked
// once, where the walk first reaches it: without that, N levels of two links
// each give 2^N ways down. Nothing is looked at until the walk meets a link:
// below plain folders alone, no folder can be one that the walk is already
// in, nor one it reached through a link.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// What the writers' records say of a link they do not follow.
const wchar_t kLeadsBack[] = L"it is a link to a folder the walk is already in, which would walk round a cycle";
// Followed by the path where the folder was packed.
const wchar_t kReachedAgain[] = L"it is a link to a folder already packed as";

struct FolderIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
};

inline bool SameFolder(const FolderIdentity &a, const FolderIdentity &b) {
    return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

// The identity of what `path` leads to, links followed; false when it cannot be opened.
bool IdentityOf(const std::wstring &path, FolderIdentity &identity);

class FolderWay {
public:
    // The walk goes into `folder`, listed with `attributes` (0 for the top folder).
    void enter(const std::wstring &folder, DWORD attributes);
    void leave();

    enum class Verdict {
        Enter,         // a folder new to the walk
        LeadsBack,     // one of the folders on the way (the innermost included)
        ReachedAgain,  // a folder the walk already entered through a link or below one
    };
    // What the walk does with the folder `child` of the innermost folder,
    // listed with `attributes`; for ReachedAgain, `earlier` receives the path
    // the folder was walked under.
    Verdict judge(const std::wstring &child, DWORD attributes, std::wstring &earlier);

    // Enters a folder for the life of the step.
    class Step {
    public:
        Step(FolderWay &way, const std::wstring &folder, DWORD attributes) : way_(way) {
            way_.enter(folder, attributes);
        }
        ~Step() { way_.leave(); }
        Step(const Step &) = delete;
        Step &operator=(const Step &) = delete;

    private:
        FolderWay &way_;
    };

private:
    struct Place {
        std::wstring path;
        bool link = false;    // entered through a link (the top folder never counts)
        bool looked = false;  // its identity was asked for
        bool known = false;   // and could be read
        FolderIdentity identity;
    };
    static uint64_t KeyOf(const FolderIdentity &identity) {
        return (static_cast<uint64_t>(identity.indexHigh) << 32 | identity.indexLow) ^
               (static_cast<uint64_t>(identity.volume) * 0x9E3779B97F4A7C15ull);
    }
    std::vector<Place> places_;
    size_t linksOnWay_ = 0;
    // The identity judge() read last, taken by enter() for the same folder.
    std::wstring judged_;
    FolderIdentity judgedIdentity_;
    // Every folder entered whose identity was read, by identity, with its path.
    std::unordered_multimap<uint64_t, std::pair<FolderIdentity, std::wstring>> entered_;
};
