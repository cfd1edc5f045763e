#!/usr/bin/env python3
"""Writes THIRD_PARTY_NOTICES.md and web/licenses.txt from components.toml, the installed Debian
packages' copyright files and web/vendor/. Run it after a dependency or its version changes;
tools/licenses/check.py (part of `make test`) fails while the committed files are out of date."""

import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import notices  # noqa: E402

try:
    md, txt = notices.render()
except notices.NoticeError as e:
    sys.exit(f"generate.py: {e}")
notices.NOTICES_MD.write_text(md, encoding="utf-8")
notices.NOTICES_TXT.write_text(txt, encoding="utf-8")
print(f"generate.py: wrote {notices.NOTICES_MD.name} and web/{notices.NOTICES_TXT.name}")
