# Sourced by the build scripts: the compiler cache serves a clean clone in any folder (paths below
# the tree are hashed relative to it), and the precompiled headers are cached too.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
# Qt's QML compiler orders some of its output by a randomly seeded hash; a fixed seed makes the
# generated sources, and so their cache entries, the same from build to build.
export QT_HASH_SEED=0
# Each source's hash covers its precompiled header (up to 300 MB), which would be read and hashed
# again for every file: the inode cache hashes an unchanged file once.
export CCACHE_INODECACHE=1
