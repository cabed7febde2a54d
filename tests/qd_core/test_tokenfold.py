import hashlib
import os
import pathlib
import types
import uuid

import pytest

tokenfold = pytest.importorskip("quendal.qd_core.tokenfold")
FileKeyMap = tokenfold.FileKeyMap


@pytest.fixture
def clock(monkeypatch):
    """A settable clock in place of the module's ``time``."""
    now = [1000.0]
    monkeypatch.setattr(tokenfold, "time", types.SimpleNamespace(time=lambda: now[0]))
    return now


@pytest.fixture
def media(tmp_path):
    path = tmp_path / "clip.wav"
    path.write_bytes(b"RIFF")
    return path


def md5_key(path):
    text = f"{path}_{os.path.getmtime(path)}"
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def test_shared_instance_and_constructor():
    assert isinstance(tokenfold.file_key_map, FileKeyMap)
    assert tokenfold.file_key_map.cleanup_interval == 600
    fkm = FileKeyMap(cleanup_interval=5)
    assert vars(fkm) == {"_map": {}, "_tokenfold": {}, "cleanup_interval": 5}


@pytest.mark.parametrize("as_path", [str, pathlib.Path], ids=["str", "Path"])
def test_existing_file_key_is_md5_of_path_and_mtime(media, clock, as_path):
    fkm = FileKeyMap()
    given = as_path(str(media))
    key = fkm.add(given, 30, True)
    assert key == md5_key(str(media))
    assert len(key) == 32 and key == key.lower()
    entry = fkm.get(key)
    assert entry == (given, 1030.0, True) and entry[0] is given
    assert fkm._tokenfold == {given: key}


def test_missing_path_gets_a_fresh_uuid_each_time(tmp_path, clock):
    fkm = FileKeyMap()
    gone = str(tmp_path / "nothing.mp3")
    keys = [fkm.add(gone) for _ in range(3)]
    assert len(set(keys)) == 3
    for key in keys:
        assert len(key) == 36 and str(uuid.UUID(key)) == key and uuid.UUID(key).version == 4
        assert fkm.get(key) == (gone, 2200.0, False)
    assert fkm._tokenfold == {gone: keys[-1]}


def test_same_file_keeps_first_entry_and_new_mtime_gives_new_key(media, clock):
    fkm = FileKeyMap()
    first = fkm.add(str(media), 10, True)
    clock[0] += 50
    assert fkm.add(str(media), 999, False) == first
    assert fkm.get(first) == (str(media), 1010.0, True)

    os.utime(media, (1, 12345.5))
    second = fkm.add(str(media))
    assert second != first and second == md5_key(str(media))
    assert set(fkm._map) == {first, second}
    assert fkm._tokenfold == {str(media): second}


def test_get_ignores_expiry(media, clock):
    fkm = FileKeyMap()
    key = fkm.add(str(media), 0)
    clock[0] += 100
    assert fkm.get(key) == (str(media), 1000.0, False)
    assert fkm.get("no-such-key") is None


@pytest.mark.parametrize(
    "temp, removed",
    [(True, True), (1, True), (False, False), ("yes", False), (2, False)],
)
def test_delete_removes_file_only_for_a_true_flag(media, temp, removed):
    fkm = FileKeyMap()
    key = fkm.add(str(media), 60, temp)
    assert fkm.delete(key) is None
    assert media.exists() is not removed
    assert fkm._map == {} and fkm._tokenfold == {}


def test_delete_unknown_key_is_a_no_op(media):
    fkm = FileKeyMap()
    key = fkm.add(str(media))
    fkm.delete("unknown")
    assert list(fkm._map) == [key]


def test_temporary_file_already_gone_still_drops_its_key(media):
    fkm = FileKeyMap()
    key = fkm.add(str(media), 60, True)
    media.unlink()
    fkm.delete(key)
    assert fkm.get(key) is None and fkm._tokenfold == {}


def test_undeletable_file_keeps_its_key(media, monkeypatch):
    def refuse(path):
        raise PermissionError(13, "Permission denied", path)

    fake_os = types.SimpleNamespace(remove=refuse, path=os.path)
    monkeypatch.setattr(tokenfold, "os", fake_os)
    fkm = FileKeyMap()
    key = fkm.add(str(media), 60, True)
    with pytest.raises(PermissionError):
        fkm.delete(key)
    assert fkm.get(key) is not None and media.exists()


def test_cleanup_deletes_only_expired_keys_and_passes_vanished_files(tmp_path, clock):
    fkm = FileKeyMap()
    files = []
    for name in ("a", "b", "c"):
        path = tmp_path / name
        path.write_text(name)
        files.append(path)
    gone = fkm.add(str(files[0]), 0, True)
    expired = fkm.add(str(files[1]), 0, True)
    future = fkm.add(str(files[2]), 60, True)
    files[0].unlink()

    fkm._cleanup_expired_keys()  # the clock has not moved: nothing is strictly past
    assert set(fkm._map) == {gone, expired, future}

    clock[0] += 1
    assert fkm._cleanup_expired_keys() is None
    assert list(fkm._map) == [future]
    assert not files[1].exists() and files[2].exists()
