"""Regenerate the four built-in sample datasets under plovix/data/dataset/.

BikeSharing is derived from the hourly bike-rental table `Bikeshare.csv` that the ISLP package
(BSD licence) ships inside its wheel: the columns `casual` and `registered` are dropped because
they add up to the rental count, which becomes the last column `cnt`, and the month names of
`mnth` ("Jan" ... "Dec") become the month numbers 1 to 12. Give the wheel or an
unpacked ISLP folder with --islp (for example after `pip download islp==0.6.0 --no-deps`).

TaiwanCredit, SimuCredit and CaliforniaHousing are simulations with fixed seeds: no registry
package ships such data inside itself. Their columns follow the usual layout of a credit-card
default table, a credit book and a census-block housing table; the relations between the
columns are made up, so they serve to exercise the toolkit, not to learn about the world.

    python scripts/make_builtin_datasets.py --islp /path/to/islp-0.6.0-py3-none-any.whl
    python scripts/make_builtin_datasets.py --skip-bikes   # only the simulated three
"""

import argparse
import io
import pathlib
import zipfile

import numpy as np
import pandas as pd

OUT = pathlib.Path(__file__).resolve().parent.parent / "plovix" / "data" / "dataset"


def _sigmoid(z):
    return 1.0 / (1.0 + np.exp(-z))


def bike_sharing(islp):
    path = pathlib.Path(islp)
    if path.is_file():
        with zipfile.ZipFile(path) as wheel:
            raw = pd.read_csv(io.BytesIO(wheel.read("ISLP/data/Bikeshare.csv")))
    else:
        raw = pd.read_csv(path / "ISLP" / "data" / "Bikeshare.csv")
    frame = raw.drop(columns=["casual", "registered"]).rename(columns={"bikers": "cnt"})
    return month_numbers(frame)


MONTHS = ["Jan", "Feb", "March", "April", "May", "June", "July", "Aug", "Sept", "Oct", "Nov", "Dec"]


def month_numbers(frame):
    """`mnth` as the month number 1..12: month names would be read as dates (a bare "Jan" as the year 1)."""
    if frame["mnth"].dtype.kind in "iu":
        return frame
    number = {name.lower()[:3]: i + 1 for i, name in enumerate(MONTHS)}
    months = frame["mnth"].astype(str).str.strip().str.lower().str[:3].map(number)
    if months.isna().any():
        raise ValueError("unknown month names: %s" % sorted(set(frame["mnth"][months.isna()])))
    return frame.assign(mnth=months.astype(int))


def taiwan_credit(n=15000, seed=20240601):
    rng = np.random.default_rng(seed)
    sex = rng.choice([1, 2], size=n, p=[0.4, 0.6])
    education = rng.choice([1, 2, 3, 4], size=n, p=[0.35, 0.47, 0.16, 0.02])
    marriage = rng.choice([1, 2, 3], size=n, p=[0.45, 0.53, 0.02])
    age = np.clip(np.round(rng.gamma(9.0, 3.9, size=n) + 1), 21, 79).astype(int)
    limit = np.round(np.clip(rng.lognormal(11.8, 0.75, size=n), 10000, 1000000), -4)
    risk = rng.normal(0.0, 1.0, size=n) - 0.25 * (education == 1) + 0.1 * (sex == 1)
    data = {"LIMIT_BAL": limit, "SEX": sex, "EDUCATION": education, "MARRIAGE": marriage,
            "AGE": age}
    pay = []
    for month in range(1, 7):
        level = risk + rng.normal(0.0, 0.6, size=n)
        status = np.digitize(level, [-0.9, 0.2, 1.3, 1.9, 2.4]) - 2
        status = np.where(status > 0, status, np.where(rng.random(n) < 0.5, 0, status))
        pay.append(status)
        data["PAY_%d" % month] = status.astype(int)
    usage = np.clip(rng.beta(1.2, 2.2, size=n) + 0.08 * risk, 0.0, 1.2)
    for month in range(1, 7):
        bill = np.round(limit * np.clip(usage + rng.normal(0, 0.05, size=n), -0.02, 1.3))
        data["BILL_AMT%d" % month] = bill
    for month in range(1, 7):
        bill = data["BILL_AMT%d" % month]
        share = np.clip(rng.beta(0.8, 4.0, size=n) - 0.05 * risk, 0.0, 1.0)
        data["PAY_AMT%d" % month] = np.round(np.maximum(bill, 0) * share)
    late = np.mean(np.maximum(np.array(pay), 0), axis=0)
    z = -1.9 + 0.9 * late + 0.6 * risk - 0.35 * np.log(limit / 1e5) + 0.004 * (age - 35)
    data["FlagDefault"] = (rng.random(n) < _sigmoid(z)).astype(int)
    return pd.DataFrame(data)


def simu_credit(n=20000, seed=20240602):
    rng = np.random.default_rng(seed)
    gender = rng.choice([0, 1], size=n)
    race = rng.choice([0, 1], size=n, p=[0.7, 0.3])
    mortgage = np.round(np.where(rng.random(n) < 0.35, 0.0,
                                 rng.lognormal(12.0, 0.6, size=n)), 2)
    balance = np.round(rng.lognormal(8.2, 0.9, size=n), 2)
    utilization = np.round(np.clip(rng.beta(2.0, 4.0, size=n), 0.0, 1.0), 4)
    delinquency = rng.choice([0, 1, 2, 3], size=n, p=[0.82, 0.1, 0.05, 0.03])
    past_due = np.round(np.where(delinquency > 0, balance * rng.uniform(0.02, 0.3, size=n) *
                                 delinquency, 0.0), 2)
    inquiry = rng.poisson(1.2 + 0.6 * delinquency)
    open_trade = rng.poisson(3.0 + 2.0 * (mortgage > 0))
    z = (-2.6 + 2.2 * utilization + 0.75 * delinquency + 0.15 * inquiry
         - 0.08 * open_trade + 0.00002 * past_due - 0.000002 * mortgage)
    status = (rng.random(n) < _sigmoid(z)).astype(int)
    return pd.DataFrame({"Mortgage": mortgage, "Balance": balance,
                         "Amount Past Due": past_due, "Delinquency Status": delinquency,
                         "Credit Inquiry": inquiry, "Open Trade": open_trade,
                         "Utilization": utilization, "Gender": gender, "Race": race,
                         "Status": status})


def california_housing(n=20000, seed=20240603):
    rng = np.random.default_rng(seed)
    # block groups gather around a few metropolitan centres along the coast and inland
    centres = np.array([[34.05, -118.25, 0.34], [37.77, -122.42, 0.2], [32.72, -117.16, 0.1],
                        [38.58, -121.49, 0.08], [36.74, -119.79, 0.08], [33.95, -117.4, 0.1],
                        [40.59, -122.39, 0.05], [35.37, -119.02, 0.05]])
    which = rng.choice(len(centres), size=n, p=centres[:, 2] / centres[:, 2].sum())
    latitude = np.round(centres[which, 0] + rng.normal(0, 0.35, size=n), 2)
    longitude = np.round(centres[which, 1] + rng.normal(0, 0.35, size=n), 2)
    coastal = (which <= 2).astype(float)
    income = np.round(np.clip(rng.lognormal(1.25 + 0.15 * coastal, 0.45, size=n), 0.5, 15.0), 4)
    age = np.clip(np.round(rng.normal(29, 12.5, size=n)), 1, 52)
    rooms = np.round(np.clip(rng.normal(4.6 + 0.35 * income, 1.0, size=n), 1.0, 20.0), 4)
    bedrooms = np.round(np.clip(rooms * rng.normal(0.21, 0.03, size=n), 0.5, 6.0), 4)
    population = np.round(np.clip(rng.lognormal(7.0, 0.7, size=n), 3, 35000))
    occupancy = np.round(np.clip(rng.lognormal(1.05, 0.25, size=n), 0.8, 12.0), 4)
    value = (0.45 + 0.42 * income + 0.9 * coastal + 0.006 * age - 0.06 * occupancy
             + rng.normal(0.0, 0.45, size=n))
    value = np.round(np.clip(value, 0.15, 5.00001), 5)
    return pd.DataFrame({"MedInc": income, "HouseAge": age, "AveRooms": rooms,
                         "AveBedrms": bedrooms, "Population": population,
                         "AveOccup": occupancy, "Latitude": latitude, "Longitude": longitude,
                         "MedHouseVal": value})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--islp", help="ISLP wheel or unpacked package folder")
    parser.add_argument("--skip-bikes", action="store_true")
    args = parser.parse_args()
    OUT.mkdir(parents=True, exist_ok=True)
    if not args.skip_bikes:
        if not args.islp:
            parser.error("--islp is needed to derive BikeSharing (or pass --skip-bikes)")
        bike_sharing(args.islp).to_csv(OUT / "BikeSharing.csv", index=False)
    taiwan_credit().to_csv(OUT / "TaiwanCredit.csv", index=False)
    simu_credit().to_csv(OUT / "SimuCredit.csv", index=False)
    california_housing().to_csv(OUT / "CaliforniaHousing.csv", index=False)


if __name__ == "__main__":
    main()
