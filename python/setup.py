"""Builds the package with the shared C library inside it.

The library is the one this source tree builds: CMake builds it into
build/library (beside this file) unless ZANTHER_LIBRARY names a
libzanther.so already built, and it is copied into the package, which loads
it from there, so that nothing else needs installing.
"""
import os
import shutil
import subprocess

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

here = os.path.dirname(os.path.abspath(__file__))

def built_library():
    given = os.environ.get("ZANTHER_LIBRARY")
    if given:
        return given
    tree = os.path.join(here, "build", "library")
    subprocess.check_call(["cmake", "-S", os.path.dirname(here), "-B", tree,
                           "-DBUILD_SHARED_LIBS=ON", "-DZANTHER_BUILD_TESTS=OFF",
                           "-DZANTHER_BUILD_TOOLS=OFF", "-DCMAKE_BUILD_TYPE=Release"])
    subprocess.check_call(["cmake", "--build", tree, "-j", str(min(os.cpu_count() or 1, 6)),
                           "--target", "zanther"])
    return os.path.join(tree, "libzanther.so")

class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "zanther", "libzanther.so")
        # copyfile follows the symbolic links of the build tree.
        shutil.copyfile(built_library(), target)


class NativeDistribution(Distribution):
    """A package that carries a native library belongs to one platform."""

    def has_ext_modules(self):
        return True


try:  # The library is loaded through ctypes: any Python 3 of the platform takes the wheel.
    from wheel.bdist_wheel import bdist_wheel

    class PlatformWheel(bdist_wheel):
        def get_tag(self):
            python, abi, platform = super().get_tag()
            return "py3", "none", platform

    commands = {"build_py": BuildWithLibrary, "bdist_wheel": PlatformWheel}
except ImportError:
    commands = {"build_py": BuildWithLibrary}

setup(cmdclass=commands, distclass=NativeDistribution)
