"""The structure check on small trees: what it lets through and what it reports."""

import os
import tempfile
import unittest

import check_layers

# support < base < display; net beside display on base.
CMAKE = {
    "support": "tavik_layer(tavik_support support SOURCES a.cpp LAYERS tavik_platform)",
    "base": "tavik_layer(tavik_base base\n  SOURCES a.cpp  # comment ) inside\n  LAYERS tavik_support)",
    "display": "tavik_layer(tavik_forms display SOURCES a.cpp LAYERS tavik_base LIBRARIES PNG::PNG)",
    "net": "tavik_layer(tavik_net net SOURCES a.cpp LAYERS tavik_base LIBRARIES ZLIB::ZLIB)",
}


class CheckLayersTest(unittest.TestCase):
    def check(self, sources):
        with tempfile.TemporaryDirectory() as root:
            for folder, text in CMAKE.items():
                os.makedirs(os.path.join(root, folder))
                with open(os.path.join(root, folder, "CMakeLists.txt"), "w") as f:
                    f.write(text)
            for path, includes in sources.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write("".join(f'#include "{i}"\n' for i in includes) + "#include <vector>\n")
            return check_layers.check(root)

    def test_includes_down_the_layers_and_within_a_folder_pass(self):
        self.assertEqual(self.check({
            "display/form.cpp": ["display/form.h", "form.h", "base/text.h", "support/paths.h", "platform/x.h"],
            "net/sstp.cpp": ["base/text.h", "zlib.h"],
        }), [])

    def test_an_include_against_the_layers_is_named_with_its_file(self):
        cases = [
            ("base/text.cpp", "display/form.h", "base/ may not include display/"),
            ("net/sstp.cpp", "display/form.h", "net/ may not include display/"),
            ("support/paths.cpp", "net/sstp.h", "support/ may not include net/"),
            ("platform/x.cpp", "support/paths.h", "platform/ may not include support/"),
        ]
        for path, include, told in cases:
            problems = self.check({path: [include]})
            self.assertEqual(len(problems), 1, (path, problems))
            self.assertIn(path, problems[0])
            self.assertIn(told, problems[0])

    def test_a_cycle_between_folders_is_reported(self):
        problems = self.check({"display/a.cpp": ["net/b.h"], "net/b.cpp": ["display/a.h"]})
        self.assertIn("include cycle between folders: display -> net -> display", problems)


if __name__ == "__main__":
    unittest.main()
