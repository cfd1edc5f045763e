"""Shared part of generate.py and check.py: the component list and the notices made from it."""

import pathlib
import subprocess
import tomllib

ROOT = pathlib.Path(__file__).resolve().parents[2]
COMPONENTS = ROOT / "tools/licenses/components.toml"
NOTICES_MD = ROOT / "THIRD_PARTY_NOTICES.md"
# Inside web/ so that the single-file program carries it in its embedded archive and serves it;
# the build also links it into the program for --licenses.
NOTICES_TXT = ROOT / "web/licenses.txt"
RULE = "-" * 72


class NoticeError(Exception):
    pass


def load():
    with open(COMPONENTS, "rb") as f:
        data = tomllib.load(f)
    return data.get("component", []), data.get("system", []), data.get("test_only", [])


def installed_version(package):
    """The installed version of a Debian package, or None."""
    run = subprocess.run(
        ["dpkg-query", "-W", "-f=${db:Status-Status} ${Version}", package],
        capture_output=True, text=True)
    if run.returncode != 0:
        return None
    status, _, version = run.stdout.strip().partition(" ")
    return version if status == "installed" else None


def required_version(package):
    version = installed_version(package)
    if version is None:
        raise NoticeError(f"Debian package {package} is not installed")
    return version


def copyright_text(package):
    path = pathlib.Path("/usr/share/doc") / package / "copyright"
    try:
        return path.read_text(encoding="utf-8")
    except OSError as e:
        raise NoticeError(f"no copyright file for {package}: {e}") from e


def dep5_paragraphs(text):
    """Paragraphs of a machine-readable copyright file, each as (fields, raw text)."""
    out = []
    for raw in text.split("\n\n"):
        raw = raw.strip("\n")
        if not raw.strip():
            continue
        fields = {}
        key = None
        for line in raw.splitlines():
            if line[:1] in (" ", "\t") and key:
                fields[key] += "\n" + line
            elif ":" in line:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        out.append((fields, raw))
    return out


def is_dep5(text):
    return text.startswith("Format:")


def file_patterns(fields):
    return fields.get("Files", "").split()


def licence_name(fields):
    return fields.get("License", "").split("\n")[0].strip()


def cut_excerpts(text, excerpts, package):
    lines = text.splitlines()
    parts = []
    for first, after in excerpts:
        try:
            start = next(i for i, l in enumerate(lines) if l.startswith(first))
            end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith(after))
        except StopIteration:
            raise NoticeError(f"copyright file of {package}: excerpt '{first}' not found") from None
        parts.append("\n".join(lines[start:end]).strip("\n"))
    return "\n\n[...]\n\n".join(parts)


def debian_notice(component, package):
    text = copyright_text(package)
    if "excerpts" in component:
        return cut_excerpts(text, component["excerpts"], package)
    if not is_dep5(text):
        return text
    paragraphs = dep5_paragraphs(text)
    if component.get("dep5") == "general":
        wanted = set(component["licences"])
        # Files under a licence beyond the general one keep their own paragraph: such
        # licences (OldBoost1, for example) ask for the copyright line to travel along.
        kept = [raw for fields, raw in paragraphs
                if file_patterns(fields) == ["*"]
                or ("Files" not in fields and licence_name(fields) in wanted
                    and "\n" in fields.get("License", ""))
                or ("Files" in fields and licence_name(fields) != "BSL-1.0"
                    and set(licence_name(fields).split(" and ")) <= wanted)]
        note = (f"[Only the general terms and the licence texts that apply to the parts the program "
                f"uses; the per-file copyright list is in the copyright file of Debian package "
                f"{package}.]")
        return note + "\n\n" + "\n\n".join(kept)
    # The Debian packaging files are not part of the program.
    kept = [raw for fields, raw in paragraphs
            if not (file_patterns(fields)
                    and all(p.startswith("debian/") for p in file_patterns(fields)))]
    return "\n\n".join(kept)


def resolve(component):
    """Name, version, licence, use, where the text comes from and the notice text."""
    if "vendored" in component:
        folder = ROOT / component["vendored"]
        if "version_file" in component:
            # The file may name the package before the version ("@fontsource/noto-sans-sc 5.3.1").
            version = (folder / component["version_file"]).read_text(encoding="utf-8").split()[-1]
        else:
            version = component["version"]
        text = (folder / component["notice"]).read_text(encoding="utf-8")
        source = f"{component['vendored']}/{component['notice']}"
    else:
        packages = component["debian"]
        if component.get("windows"):
            present = [p for p in packages if installed_version(p)]
            if not present:
                return dict(component, version="(Windows build)", source="(to be filled)",
                            text=("[Placeholder: the Windows build adds this notice. Its packages ("
                                  + ", ".join(packages) + ") were not installed where this "
                                  "file was generated; install them and run "
                                  "tools/licenses/generate.py.]"))
            packages = present
        first = packages[0]
        version = required_version(first)
        text = debian_notice(component, first)
        source = f"the copyright file of Debian package {first}"
    return dict(component, version=version, source=source, text=text)


def tidy(text):
    return "\n".join(line.rstrip() for line in text.strip("\n").splitlines())


def render():
    """(markdown, plain text) of the notices."""
    components, system, _ = load()
    resolved = [resolve(c) for c in components]
    system_rows = [dict(s, version=required_version(s["debian"][0])) for s in system]
    own = tidy((ROOT / "LICENSE").read_text(encoding="utf-8"))

    md = ["# Third-party notices", "",
          "<!-- Generated by tools/licenses/generate.py from tools/licenses/components.toml. -->",
          "",
          "Tavik LAN Control itself is under the MIT licence ([LICENSE](LICENSE)). The components "
          "below are built into the program, linked with it or served by it; their notices "
          "travel with every copy. The program serves the same text at /about.html "
          "(web/licenses.txt) and prints it with `--licenses`.", "",
          "| Component | Version | Licence | In the program |", "|---|---|---|---|"]
    md += [f"| {c['name']} | {c['version']} | {c['licence']} | {c['use']} |" for c in resolved]
    md += ["", "## Parts of the system the program uses without carrying them", "",
           "The plain Linux program loads these libraries from the computer it runs on (the "
           "kernel's API headers are read by the compiler only). They are not part of the "
           "handed-out file.", "",
           "| Library | Debian package | Version | Licence |", "|---|---|---|---|"]
    md += [f"| {s['name']} | {s['debian'][0]} | {s['version']} | {s['licence']} |"
           for s in system_rows]
    for c in resolved:
        md += ["", f"## {c['name']}", "",
               f"Version {c['version']}; licence {c['licence']}; {c['use']}. Text from "
               f"{c['source']}.", "", "~~~~text", tidy(c["text"]), "~~~~"]

    txt = ["Tavik LAN Control: licences", "=" * 27, "",
           "Tavik LAN Control is under the MIT licence:", "", own, "", "",
           "Third-party components", "=" * 22, ""]
    txt += [f"* {c['name']} {c['version']}: {c['licence']} ({c['use']})" for c in resolved]
    txt += ["", "Parts of the system that the program uses without carrying them (libraries the",
            "plain Linux program loads from the user's computer; the kernel's API headers):", ""]
    txt += [f"* {s['name']} {s['version']} (Debian package {s['debian'][0]}): {s['licence']}"
            for s in system_rows]
    for c in resolved:
        txt += ["", "", RULE, f"{c['name']}", f"Version: {c['version']}",
                f"Licence: {c['licence']}", f"In the program: {c['use']}",
                f"Source of this text: {c['source']}", RULE, "", tidy(c["text"])]
    return "\n".join(md) + "\n", "\n".join(txt) + "\n"
