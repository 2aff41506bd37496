"""Builds the Python package vormak: the pure-Python layer in python/vormak
and its compiled module vormak._vormak, into which the library's sources are
compiled (the module needs no libvormak beside it). Run by pip or
`python3 -m build`; pyproject.toml holds the package's description.

The number conversions need the header-only fast_float and Dragonbox
(Debian: libfast-float-dev, libdragonbox-dev), looked up in the compiler's
usual directories; VORMAK_FAST_FLOAT_DIR and VORMAK_DRAGONBOX_DIR name the
directories holding fast_float/ and dragonbox/ instead.
"""

import os
import pathlib
import re
import sysconfig

from setuptools import Extension, setup

ROOT = pathlib.Path(__file__).resolve().parent


def relative(path):
    return str(path.relative_to(ROOT))


def version():
    """The library's version, from the project() call of CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text()
    found = re.search(r"project\(vormak\s+VERSION\s+([0-9.]+)", text)
    if not found:
        raise RuntimeError("CMakeLists.txt names no project version")
    return found.group(1)


# Searched by the compiler anyway: never named with -I, which would change
# the order of the system's own include directories.
SYSTEM_INCLUDE = ("/usr/include", "/usr/local/include")


def header_dir(variable, header, suffixes):
    """The directories to add to the include path for `header`: $variable,
    else the usual include directory (or one of its `suffixes` subdirectories)
    holding it."""
    given = os.environ.get(variable)
    if given:
        candidates = [pathlib.Path(given)]
    else:
        bases = [sysconfig.get_config_var("INCLUDEDIR") or "/usr/include",
                 "/usr/local/include", "/usr/include"]
        candidates = [pathlib.Path(b) / s for b in bases for s in ("", *suffixes)]
    for directory in candidates:
        if (directory / header).is_file():
            return [] if str(directory) in SYSTEM_INCLUDE else [str(directory)]
    raise RuntimeError(f"{header} not found in {', '.join(map(str, candidates))}: install "
                       f"libfast-float-dev and libdragonbox-dev, or set {variable}")


EXPORTS = ROOT / "python" / "ext" / "exports.map"

module = Extension(
    "vormak._vormak",
    sources=sorted(relative(p) for p in (ROOT / "python" / "ext").glob("*.cpp"))
    + sorted(relative(p) for p in (ROOT / "src").glob("*.cpp")),
    include_dirs=["include", "src",
                  *header_dir("VORMAK_FAST_FLOAT_DIR", "fast_float/fast_float.h", ()),
                  *header_dir("VORMAK_DRAGONBOX_DIR", "dragonbox/dragonbox.h",
                              ("dragonbox-1.1.3", "dragonbox-1.1"))],
    define_macros=[("VORMAK_VERSION", f'"{version()}"')],
    # As the CMake build compiles the library: C++17 without exceptions or
    # RTTI, no fused multiply-add (numbers alike on every target), a section
    # per function so that the link drops what the module does not reach.
    extra_compile_args=["-std=c++17", "-fno-exceptions", "-fno-rtti", "-fvisibility=hidden",
                        "-fvisibility-inlines-hidden", "-ffp-contract=off",
                        "-ffunction-sections", "-fdata-sections"],
    extra_link_args=[f"-Wl,--version-script={relative(EXPORTS)}", "-Wl,--gc-sections"],
    depends=[relative(EXPORTS)],
    # Linked as C, as the library is: no C++ runtime is needed.
    language="c",
)

setup(
    version=version(),
    packages=["vormak"],
    package_dir={"": "python"},
    package_data={"vormak": ["py.typed"]},
    ext_modules=[module],
    # build/ is the CMake build's; the compiler runs as many jobs as the
    # machine has cores, 8 at most.
    options={"build": {"build_base": "build-python"},
             "build_ext": {"parallel": min(8, os.cpu_count() or 1)}},
)
