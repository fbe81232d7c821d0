"""Builds the tavik extension: the library (the repository's C++ sources, compiled by CMake as
position-independent code) linked statically into one CPython module.

The library is built under setuptools' build_temp (python/build/...), never in the source
tree's own build/ directory, so a developer's build and the package's do not meet. Nothing is
downloaded: CMake, a C++20 compiler and the Python headers must be there.
"""

import os
import subprocess

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def read_version():
    # The package's version is the library's: the version macros of tavik.h.
    parts = {}
    with open(os.path.join(ROOT, "include", "tavik.h"), encoding="utf-8") as header:
        for line in header:
            words = line.split()
            if len(words) >= 3 and words[0] == "#define" and words[1] in (
                    "TAVIK_VERSION_MAJOR", "TAVIK_VERSION_MINOR", "TAVIK_VERSION_PATCH"):
                parts[words[1]] = words[2]
    if len(parts) != 3:
        raise RuntimeError("no version macros in tavik.h")
    return ".".join(parts[f"TAVIK_VERSION_{name}"] for name in ("MAJOR", "MINOR", "PATCH"))


class BuildWithLibrary(build_ext):
    """Builds libtavik.a with CMake first, then the extension against it."""

    def run(self):
        cmake_build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        jobs = os.environ.get("TAVIK_BUILD_JOBS", "2")
        subprocess.check_call(
            ["cmake", "-S", ROOT, "-B", cmake_build, "-DCMAKE_BUILD_TYPE=Release",
             "-DCMAKE_POSITION_INDEPENDENT_CODE=ON", "-DBUILD_TESTING=OFF",
             "-DBUILD_SHARED_LIBS=OFF"])
        subprocess.check_call(
            ["cmake", "--build", cmake_build, "--target", "tavik_library", "-j", jobs])
        for extension in self.extensions:
            extension.extra_objects = [os.path.join(cmake_build, "libtavik.a")]
        super().run()


setup(
    name="tavik",
    version=read_version(),
    description="A PPM compressor for text: the tavik library for Python",
    # The package's description is its README.
    long_description=open(os.path.join(HERE, "README.md"), encoding="utf-8").read(),
    long_description_content_type="text/markdown",
    license="MIT",
    python_requires=">=3.10",
    packages=["tavik"],
    package_data={"tavik": ["py.typed", "*.pyi"]},
    ext_modules=[
        Extension(
            "tavik._tavik",
            sources=["src/_tavik.c"],
            include_dirs=[os.path.join(ROOT, "include")],
            # The static library is C++: its runtime comes with it.
            libraries=["stdc++", "m", "pthread"],
        )
    ],
    cmdclass={"build_ext": BuildWithLibrary},
)
