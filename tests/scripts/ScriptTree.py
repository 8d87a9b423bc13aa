# What the tests of the repository's check scripts share: a script run on a
# small tree the test lays out.
import os
import subprocess
import tempfile


def run_on_tree(script, files):
    """`script`'s lines and exit code on a fresh git tree of `files` (path:
    text; None leaves the file out)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            if text is None:
                continue
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as out:
                out.write(text)
        subprocess.run(["git", "init", "-q", root], check=True)
        result = subprocess.run([script, root], capture_output=True, text=True)
        return result.stdout.splitlines(), result.returncode
