#!/usr/bin/env python3
"""Fails when the program uses a component that has no notice, or when the committed notices
are not what generate.py writes now.

    check.py BUILD_DIR TARGET...

For every target it reads what the build really used: the shared libraries `ldd` lists for the
executable, the libraries and archives on its link line (CMakeFiles/TARGET.dir/link.txt) and
every header the compiler read for it and for the project's archives it links (the *.o.d files).
Each file is traced to the Debian package that installed it, and that package must belong to a
component of components.toml (full notice), a library of the user's system (listed) or the
test build. Every folder of web/vendor/ must be a component too."""

import fnmatch
import os
import pathlib
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import notices  # noqa: E402

ROOT = notices.ROOT


def dpkg_owners():
    """Path -> package, from dpkg's file lists (one read instead of a dpkg -S per file)."""
    owners = {}
    for listing in pathlib.Path("/var/lib/dpkg/info").glob("*.list"):
        package = listing.stem.split(":")[0]
        for line in listing.read_text(encoding="utf-8", errors="replace").splitlines():
            owners.setdefault(line, package)
    return owners


def owner_of(path, owners):
    """Merged /usr: dpkg may have registered a file under /lib while the linker found /usr/lib."""
    candidates = [path, os.path.realpath(path)]
    for c in list(candidates):
        candidates.append(c[4:] if c.startswith("/usr/") else "/usr" + c)
    for c in candidates:
        if c in owners:
            return owners[c]
    return None


def shared_libraries(binary):
    run = subprocess.run(["ldd", str(binary)], capture_output=True, text=True)
    if run.returncode != 0:
        # A fully static executable; its archives show on the link line.
        return set(), []
    found, missing = set(), []
    for line in run.stdout.splitlines():
        line = line.strip()
        if "=> not found" in line:
            missing.append(line.split()[0])
        elif "=>" in line:
            path = line.split("=>")[1].split("(")[0].strip()
            if path:
                found.add(path)
        elif line.startswith("/"):
            found.add(line.split()[0])
    return found, missing


def link_line(build, target):
    """Libraries named by path on the link line, and the project's own archives on it."""
    text = (build / "CMakeFiles" / f"{target}.dir" / "link.txt").read_text(encoding="utf-8")
    # A Windows build names its libraries in response files (@CMakeFiles/….rsp).
    for name in re.findall(r"@(\S+\.rsp)", text):
        text += "\n" + (build / name).read_text(encoding="utf-8")
    files, archives = set(), []
    for token in text.replace('"', " ").split():
        if not re.search(r"\.(a|so)(\.[0-9.]+)?$", token):
            continue
        path = pathlib.Path(token)
        if not path.is_absolute():
            path = build / path
        path = pathlib.Path(os.path.normpath(path))
        if path.parent == build and path.name.startswith("lib") and path.suffix == ".a":
            archives.append(path.name[3:-2])
        else:
            files.add(str(path))
    return files, archives


# What scripts/build-windows-deps.sh builds into its prefix (for Windows, and in linux/ for the
# single-file Linux program) comes from Debian's source packages: each file counts as a file of
# the development package of its source, whose copyright file is the same.
PREFIX_FILES = [
    (re.compile(r"(^|/)(lib/libicu[a-z]*\.a|lib/libsicu[a-z]*\.a|include/unicode/)"), "libicu-dev"),
    (re.compile(r"(^|/)(lib/libexpat\.a|include/expat[a-z_]*\.h)"), "libexpat1-dev"),
    (re.compile(r"(^|/)(lib/libzip\.a|include/zip(conf)?\.h)"), "libzip-dev"),
    (re.compile(r"(^|/)(lib/libz\.a|include/z(lib|conf)\.h)"), "zlib1g-dev"),
    (re.compile(r"(^|/)(lib/libsimdjson\.a|include/simdjson)"), "libsimdjson-dev"),
]


def prefix_owner(relative):
    for pattern, package in PREFIX_FILES:
        if pattern.search(relative):
            return package
    return None


def dependency_prefixes(cache):
    """The prefixes of build-windows-deps.sh a build was configured with (CMakeCache.txt)."""
    found = []
    if cache.is_file():
        for line in cache.read_text(encoding="utf-8", errors="replace").splitlines():
            name = line.partition(":")[0]
            if name in ("TAVIK_WINDOWS_DEPS", "TAVIK_LINUX_DEPS"):
                value = line.partition("=")[2]
                if value:
                    found.append(os.path.realpath(value) + "/")
    return found


def program_file(build, target):
    """The target's executable: TARGET, or TARGET.exe in a Windows build."""
    for name in (target, target + ".exe"):
        if (build / name).is_file():
            return build / name
    return None


def headers(build, object_dirs):
    found = set()
    for d in object_dirs:
        folder = build / "CMakeFiles" / f"{d}.dir"
        depfiles = list(folder.rglob("*.o.d")) + list(folder.rglob("*.obj.d"))
        if not depfiles:
            raise SystemExit(f"check.py: no dependency files for {d}; is {build} built?")
        for depfile in depfiles:
            text = depfile.read_text(encoding="utf-8", errors="replace").replace("\\\n", " ")
            for token in text.split():
                if token.startswith("/") and not token.endswith(":"):
                    # The Windows build reads Debian's header-only libraries through links
                    # in its build folder (host-headers/): what counts is where they lead.
                    found.add(os.path.realpath(token))
    return found


class Dep5Licences:
    """The licence a machine-readable copyright file gives a header: the last matching paragraph.
    Boost's patterns name the source tree (libs/asio/include/boost/asio/...), the installed
    headers start at boost/. Most patterns are plain file names, looked up directly; the ones
    with wildcards are compiled once."""

    def __init__(self, paragraphs):
        self.literal = {}
        self.wildcard = []
        for index, (fields, _) in enumerate(paragraphs):
            licence = notices.licence_name(fields)
            for pattern in notices.file_patterns(fields):
                for form in {pattern, re.sub(r"^libs/[^/]+/include/", "", pattern)}:
                    if any(ch in form for ch in "*?["):
                        self.wildcard.append((index, re.compile(fnmatch.translate(form)), licence))
                    else:
                        self.literal[form] = (index, licence)

    def of(self, relative):
        best = self.literal.get(relative, (-1, None))
        for index, regex, licence in reversed(self.wildcard):
            if index <= best[0]:
                break
            if regex.match(relative):
                best = (index, licence)
                break
        return best[1]


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    build = pathlib.Path(argv[1]).resolve()
    targets = argv[2:]
    problems = []

    # 1. The committed notices are what the generator makes of the installed packages now.
    # Without the cross compiler's packages (a machine that never built for Windows) the
    # Windows entries cannot be made again here: then each component must still have its
    # section in both files.
    components, system, test_only = notices.load()
    windows_absent = [c["name"] for c in components if c.get("windows")
                      and not any(notices.installed_version(p) for p in c["debian"])]
    if windows_absent:
        print("check.py: the Windows build's packages are not installed; the notices of "
              + ", ".join(windows_absent) + " are only checked for presence")
        for path in (notices.NOTICES_MD, notices.NOTICES_TXT):
            actual = path.read_text(encoding="utf-8") if path.exists() else ""
            for c in components:
                heading = f"## {c['name']}\n" if path == notices.NOTICES_MD else f"\n{c['name']}\n"
                if heading not in actual:
                    problems.append(f"{path.relative_to(ROOT)} has no notice for {c['name']}")
    else:
        try:
            md, txt = notices.render()
        except notices.NoticeError as e:
            raise SystemExit(f"check.py: {e}")
        for path, expected in ((notices.NOTICES_MD, md), (notices.NOTICES_TXT, txt)):
            actual = path.read_text(encoding="utf-8") if path.exists() else ""
            if actual != expected:
                problems.append(f"{path.relative_to(ROOT)} is out of date or edited by hand: "
                                "run tools/licenses/generate.py")
    if not (ROOT / "LICENSE").is_file():
        problems.append("LICENSE is missing")

    by_package = {}
    for c in components:
        for p in c.get("debian", []):
            by_package[p] = ("component", c)
    for s in system:
        for p in s["debian"]:
            by_package[p] = ("system", s)
    for t in test_only:
        for p in t["debian"]:
            by_package[p] = ("test", t)

    # 2. Every vendored folder has its notice.
    vendored = {c["vendored"] for c in components if "vendored" in c}
    for folder in sorted((ROOT / "web/vendor").iterdir()):
        name = f"web/vendor/{folder.name}"
        if folder.is_dir() and name not in vendored:
            problems.append(f"{name} has no entry in tools/licenses/components.toml")
    for name in sorted(vendored):
        if not (ROOT / name).is_dir():
            problems.append(f"components.toml names {name}, which does not exist")

    # 3. Everything the build used comes from a package with a notice (or a listed exception).
    # The project's own files lie in the build folder and the source folder it was made from.
    own = [str(ROOT) + "/", str(build) + "/"]
    cache = build / "CMakeCache.txt"
    if cache.is_file():
        for line in cache.read_text(encoding="utf-8", errors="replace").splitlines():
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                own.append(os.path.realpath(line.partition("=")[2]) + "/")
    prefixes = dependency_prefixes(cache)
    owners = dpkg_owners()
    used = {}  # package -> set of (target, file)
    header_files = set()
    for target in targets:
        binary = program_file(build, target)
        if binary is None:
            raise SystemExit(f"check.py: {build / target} is not built")
        libs, missing = shared_libraries(binary)
        problems += [f"{target}: ldd cannot find {m}" for m in missing]
        link_files, archives = link_line(build, target)
        target_headers = headers(build, [target] + archives)
        header_files |= target_headers
        for f in sorted(libs | link_files | target_headers):
            if any(f.startswith(folder) for folder in own):
                continue
            prefix = next((p for p in prefixes if os.path.realpath(f).startswith(p)), None)
            if prefix is not None:
                package = prefix_owner(os.path.realpath(f)[len(prefix):])
                if package is None:
                    problems.append(f"{target}: {f} is in the prefix of build-windows-deps.sh but "
                                    "no source package of it is known (check.py PREFIX_FILES)")
                    continue
                used.setdefault(package, set()).add((target, f))
                continue
            package = owner_of(f, owners)
            if package is None:
                problems.append(f"{target}: {f} belongs to no Debian package; "
                                "give it an entry in components.toml")
                continue
            used.setdefault(package, set()).add((target, f))

    for package, uses in sorted(used.items()):
        kind, entry = by_package.get(package, (None, None))
        example = sorted(uses)[0]
        if kind is None:
            problems.append(f"{example[0]} uses {example[1]} (Debian package {package}), "
                            "which has no notice: add it to tools/licenses/components.toml")
        elif kind == "system":
            carried = sorted(f for _, f in uses if f.endswith(".a"))
            if carried:
                problems.append(f"{carried[0]} (package {package}) is linked into the program, "
                                "so its library needs a full notice, not a [[system]] entry")

    # 4. A component cut down to its general terms: no header the program includes may fall
    #    under another licence of it.
    for c in components:
        if c.get("dep5") != "general":
            continue
        package = c["debian"][0]
        licences = Dep5Licences(notices.dep5_paragraphs(notices.copyright_text(package)))
        for f in sorted(header_files):
            if owner_of(f, owners) not in c["debian"] or "/include/" not in f:
                continue
            relative = f.split("/include/", 1)[1]
            licence = licences.of(relative)
            missing = [part for part in re.split(r"\s+and\s+", licence or "")
                       if part and part not in c["licences"]]
            if missing:
                problems.append(f"{f} is under '{licence}' ({package}); add "
                                f"{', '.join(missing)} to 'licences' of {c['name']} in "
                                "components.toml")

    # Entries that nothing uses any more are kept, but said.
    for c in components:
        if "debian" in c and not c.get("windows") and not any(p in used for p in c["debian"]):
            print(f"check.py: note: nothing of {c['name']} was found in {', '.join(targets)}")

    if problems:
        print("check.py: the licence notices are incomplete:", file=sys.stderr)
        for p in problems:
            print("  " + p, file=sys.stderr)
        return 1
    print(f"check.py: {len(used)} Debian packages and {len(vendored)} vendored folders used by "
          f"{', '.join(targets)}, each with its notice")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
