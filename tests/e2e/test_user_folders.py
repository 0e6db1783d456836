"""User folders: with a program directory the user cannot write (an installed package),
profile/ and log/ go to the XDG folders and the user's data folder is searched first for
texture sets, call files and the root autoexec.txt; a writable program directory keeps
everything beside the program."""

import os
import shutil
import stat
import unittest

from tavik_env import ProgramDir

SOURCE = os.environ.get("TAVIK_SOURCE", os.path.join(os.path.dirname(__file__), "..", ".."))
FIXTURE = os.path.join(SOURCE, "tests", "data", "textureset", "resource")


def tree(root):
    """Every file below root, as paths relative to it."""
    found = set()
    for top, _, files in os.walk(root):
        for name in files:
            found.add(os.path.relpath(os.path.join(top, name), root))
    return found


class UserFolders(unittest.TestCase):
    def setUp(self):
        self.prog = ProgramDir()
        self.addCleanup(self.prog.cleanup)
        os.chmod(self.prog.root, 0o755)
        self.home = os.path.join(self.prog.root, "home")
        os.mkdir(self.home)
        # Root writes everywhere, so a read-only program directory needs another user.
        self.user = 65534 if os.geteuid() == 0 else None
        if self.user is not None:
            os.chown(self.home, self.user, self.user)
            os.chown(self.prog.runtime, self.user, self.user)

    def add_user_data(self, data_home):
        """A texture set and a root autoexec.txt in the user's data folder, made as the user."""
        data = os.path.join(data_home, "tavik")
        shutil.copytree(os.path.join(FIXTURE, "texture", "alt"), os.path.join(data, "resource", "texture", "mine"))
        with open(os.path.join(data, "resource", "texture", "mine", "autoexec.txt"), "w") as f:
            f.write("sv_textureauthor \"a user\"\nloadtexture 5 resource\\texture\\mine\\robot.png\n"
                    "registertexturealias 0 0 plain 5\nsettexture 0 0 plain\n")
        with open(os.path.join(data, "autoexec.txt"), "w") as f:
            f.write("alias greeting \"from the user autoexec\"\n")
        with open(os.path.join(data, "hello.txt"), "w") as f:
            f.write("alias called \"from the user call file\"\n")
        self.own(self.home)

    def own(self, top):
        if self.user is None:
            return
        for where, dirs, files in os.walk(top):
            for name in [where] + [os.path.join(where, n) for n in dirs + files]:
                os.chown(name, self.user, self.user)

    def make_read_only(self):
        for where, dirs, files in os.walk(self.prog.dir):
            for name in files:
                path = os.path.join(where, name)
                os.chmod(path, os.stat(path).st_mode & ~0o222)
            os.chmod(where, 0o555)
        self.addCleanup(lambda: [os.chmod(w, 0o755) for w, _, _ in os.walk(self.prog.dir)])

    def assertModes(self, modes):
        self.assertEqual({path: stat.S_IMODE(os.stat(path).st_mode) for path in modes}, modes)

    def run_session_as_owner(self):
        user, self.user = self.user, None
        try:
            return self.run_session({})
        finally:
            self.user = user

    def run_session(self, env):
        env = dict({"HOME": self.home}, **env)
        for name in ("XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"):
            env.setdefault(name, "")
        tavik = self.prog.start(env=env, user=self.user)
        self.addCleanup(tavik.kill)
        tavik.started()
        for line in ("call hello.txt", "changetextureset mine", "sv_textureauthor"):
            tavik.run(line)
        self.assertEqual(tavik.quit(), 0, tavik.stderr())
        return tavik.lines

    def test_read_only_program_directory_uses_the_user_folders(self):
        cases = [
            ("defaults below HOME", {}, ".config", ".local/state", ".local/share"),
            ("XDG variables", {"XDG_CONFIG_HOME": "{h}/cfg", "XDG_STATE_HOME": "{h}/st", "XDG_DATA_HOME": "{h}/dat"},
             "cfg", "st", "dat"),
            ("relative XDG variables are ignored", {"XDG_CONFIG_HOME": "cfg", "XDG_STATE_HOME": "st",
                                                    "XDG_DATA_HOME": "dat"}, ".config", ".local/state", ".local/share"),
        ]
        self.make_read_only()
        before = tree(self.prog.dir)
        for label, env, config, state, data in cases:
            with self.subTest(label):
                for entry in os.listdir(self.home):
                    shutil.rmtree(os.path.join(self.home, entry))
                env = {k: v.format(h=self.home) for k, v in env.items()}
                self.add_user_data(os.path.join(self.home, data))
                lines = self.run_session(env)
                config_dir = os.path.join(self.home, config, "tavik") + "/"
                state_dir = os.path.join(self.home, state, "tavik") + "/"
                data_dir = os.path.join(self.home, data, "tavik") + "/"
                said = [x for x in lines if x.startswith(b"User Folders: ")]
                self.assertEqual(said, [("User Folders: profile in '%s', log in '%s', resources from '%s' then '%s/'."
                                         % (config_dir, state_dir, data_dir, self.prog.dir)).encode()])
                self.assertEqual(lines[0], said[0], "the folders are named first")
                self.assertEqual(tree(self.prog.dir), before, "nothing is written beside the program")
                self.assertIn("profile/System.txt", tree(config_dir))
                self.assertIn("profile/Console.txt", tree(config_dir))
                with open(os.path.join(state_dir, "log", "Console.txt"), "rb") as f:
                    self.assertIn(b"Entering Main Loop.\r\n", f.read())
                # The log holds every command: the folders made for it and the file are private.
                self.assertModes({config_dir: 0o700, os.path.dirname(config_dir[:-1]): 0o700, state_dir: 0o700,
                                  state_dir + "log": 0o700, config_dir + "profile": 0o700,
                                  state_dir + "log/Console.txt": 0o600})
                # The user's root autoexec.txt, call file and texture set are found first.
                self.assertIn(b"alias greeting \"from the user autoexec\"", lines)
                self.assertIn(b"alias called \"from the user call file\"", lines)
                self.assertIn(b" -> robot.png as ID 5 -> Success", lines)
                self.assertIn(b" -> sv_textureauthor is 'a user'", lines)
                self.assertNotIn(b" -> Directory 'mine' is not exists.", lines)

    def test_a_shared_program_directory_is_written_by_nobody_root_included(self):
        # Writable for whoever runs the test (root, as for the package's folder, or the owner).
        self.prog.write("shared-program-folder", b"")
        before = tree(self.prog.dir)
        lines = self.run_session_as_owner()
        config_dir = os.path.join(self.home, ".config", "tavik") + "/"
        self.assertTrue(lines[0].startswith(("User Folders: profile in '%s'" % config_dir).encode()), lines[0])
        self.assertEqual(tree(self.prog.dir), before, "nothing is written beside the program")
        self.assertIn("profile/System.txt", tree(config_dir))
        self.assertIn("log/Console.txt", tree(os.path.join(self.home, ".local", "state", "tavik")))

    def test_writable_program_directory_keeps_everything_beside_the_program(self):
        if self.user is not None:
            os.chown(self.prog.dir, self.user, self.user)
            self.own(self.prog.dir)
        self.add_user_data(os.path.join(self.home, ".local", "share"))
        lines = self.run_session({})
        self.assertFalse([x for x in lines if x.startswith(b"User Folders")], lines)
        self.assertEqual(os.listdir(self.home), [".local"], "no user folder is made")
        self.assertIn("profile/System.txt", tree(self.prog.dir))
        self.assertIn(b"Entering Main Loop.\r\n", self.prog.log())
        self.assertModes({self.prog.path("log"): 0o700, self.prog.path("log", "Console.txt"): 0o600,
                          self.prog.path("profile"): 0o700})
        # The user's data folder is not searched: the set and the files are unknown.
        self.assertIn(b" -> Directory 'mine' is not exists.", lines)
        self.assertNotIn(b"alias greeting \"from the user autoexec\"", lines)


if __name__ == "__main__":
    unittest.main()
