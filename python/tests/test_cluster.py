"""The cluster recipe of the README: zanther.info and a read mapped over a
folder of files by a Dask LocalCluster of two worker processes."""
import glob
import os

import numpy as np
import pytest

import zanther
from conftest import signal

distributed = pytest.importorskip("dask.distributed")


def test_local_cluster_gives_the_serial_results(tmp_path):
    for index in range(12):
        folder = tmp_path / "library" / "bank{}".format(index % 3)
        folder.mkdir(parents=True, exist_ok=True)
        zanther.write(str(folder / "note{}.aiff".format(index)), signal(500 + 37 * index, 1 + index % 2, index),
                      22050 + index, "PCM_24" if index % 2 else "PCM_16")
    paths = sorted(glob.glob(os.path.join(str(tmp_path), "library", "**", "*.aif*"), recursive=True))

    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        infos = client.gather(client.map(zanther.info, paths))
        reads = client.gather(client.map(zanther.read, paths, dtype="float32"))
        assert len(client.scheduler_info()["workers"]) == 2

    assert infos == [zanther.info(path) for path in paths]
    for (data, rate), path in zip(reads, paths):
        serial, serial_rate = zanther.read(path, dtype="float32")
        assert rate == serial_rate
        np.testing.assert_array_equal(data, serial)
