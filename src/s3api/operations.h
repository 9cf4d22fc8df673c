// The names of the S3 operations the front end implements, as S3 spells them. The
// request frame notes the operation of every request under its name, and the request
// metrics and log records carry it; kOperationNames lists every name there is.
// Thread-safe: constants only.
#pragma once

#include <array>
#include <string_view>

namespace quarlo::s3api::op {

inline constexpr std::string_view ListBuckets = "ListBuckets";
inline constexpr std::string_view HeadBucket = "HeadBucket";
inline constexpr std::string_view ListObjects = "ListObjects";
inline constexpr std::string_view ListObjectsV2 = "ListObjectsV2";
inline constexpr std::string_view ListObjectVersions = "ListObjectVersions";
inline constexpr std::string_view CreateSession = "CreateSession";
inline constexpr std::string_view DeleteObjects = "DeleteObjects";
inline constexpr std::string_view GetObject = "GetObject";
inline constexpr std::string_view HeadObject = "HeadObject";
inline constexpr std::string_view PutObject = "PutObject";
inline constexpr std::string_view CopyObject = "CopyObject";
inline constexpr std::string_view RenameObject = "RenameObject";
inline constexpr std::string_view DeleteObject = "DeleteObject";
inline constexpr std::string_view CreateMultipartUpload = "CreateMultipartUpload";
inline constexpr std::string_view UploadPart = "UploadPart";
inline constexpr std::string_view UploadPartCopy = "UploadPartCopy";
inline constexpr std::string_view CompleteMultipartUpload = "CompleteMultipartUpload";
inline constexpr std::string_view AbortMultipartUpload = "AbortMultipartUpload";
inline constexpr std::string_view ListParts = "ListParts";
inline constexpr std::string_view GetObjectTagging = "GetObjectTagging";
inline constexpr std::string_view PreflightRequest = "PreflightRequest";
inline constexpr std::string_view PostObject = "PostObject";
inline constexpr std::string_view ListMultipartUploads = "ListMultipartUploads";

inline constexpr std::array kOperationNames = {
    ListBuckets,          HeadBucket,
    ListObjects,          ListObjectsV2,
    ListObjectVersions,   CreateSession,
    DeleteObjects,        GetObject,
    HeadObject,           PutObject,
    CopyObject,           RenameObject,
    DeleteObject,         CreateMultipartUpload,
    UploadPart,           CompleteMultipartUpload,
    AbortMultipartUpload, ListParts,
    UploadPartCopy,       GetObjectTagging,
    PreflightRequest,     PostObject,
    ListMultipartUploads,
};

}  // namespace quarlo::s3api::op
