"""restic keeping a backup repository in a bucket: init, backup of a small tree,
check --read-data (every pack read back and verified), restore, compared byte for byte."""
import os

from cliclients import client_env, make_tree, run, tree_digests
from conftest import RW_KEY


def test_init_backup_check_restore(server, tmp_path):
    home = str(tmp_path / "home")
    os.makedirs(home)
    env = client_env(home, AWS_ACCESS_KEY_ID=RW_KEY[0], AWS_SECRET_ACCESS_KEY=RW_KEY[1],
                     RESTIC_PASSWORD="correct horse battery staple",
                     RESTIC_CACHE_DIR=str(tmp_path / "cache"))
    repo = ["restic", "-r", f"s3:http://127.0.0.1:{server.port}/data/repo"]
    src = tmp_path / "src"
    make_tree(str(src))
    with open(src / "random.bin", "wb") as f:
        f.write(os.urandom(3 << 20))
    sent = tree_digests(str(src))

    run(repo + ["init"], env)
    # From inside the tree, so that the snapshot holds paths relative to it.
    p = run(repo + ["backup", "."], env, cwd=str(src))
    assert "snapshot" in p.stdout and "saved" in p.stdout, p.stdout
    p = run(repo + ["check", "--read-data"], env)
    assert "no errors were found" in p.stdout, p.stdout
    target = tmp_path / "restored"
    run(repo + ["restore", "latest", "--target", str(target)], env)
    assert tree_digests(str(target)) == sent

    # The repository is ordinary objects below repo/.
    keys = [o["Key"] for o in server.client().list_objects_v2(Bucket="data", Prefix="repo/")["Contents"]]
    assert "repo/config" in keys
    assert any(k.startswith("repo/data/") for k in keys)

